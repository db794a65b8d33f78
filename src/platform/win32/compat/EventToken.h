// mingw-w64 names this header in lower case; WebView2.h includes it so.
#include <eventtoken.h>
