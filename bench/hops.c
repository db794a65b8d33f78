/* The bench's start-up hops, for the launcher and the floor alike: loaded
 * with LD_PRELOAD into the program's own process (not its children: the
 * variable is dropped at once), it writes the CLOCK_MONOTONIC time in ms of
 * each step on the way to the first load to the file OSSARIA_HOPS_FILE
 * names, one "NAME MS" line each:
 *   main                   main is called (the dynamic linking is done)
 *   gtk                    gtk_init_check has returned
 *   check / check-done     the first g_spawn_sync (the launcher's sandbox check)
 *   context / context-done webkit_web_context_new_with_website_data_manager
 *   load / load-done       the first webkit_web_view_load_uri
 * The programs are not changed: each call goes on to the library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static FILE *hops;

static void hop(const char *name) {
  if (hops == NULL) return;
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  fprintf(hops, "%s %.3f\n", name, t.tv_sec * 1e3 + t.tv_nsec / 1e6);
  fflush(hops);
}

__attribute__((constructor)) static void open_hops(void) {
  const char *path = getenv("OSSARIA_HOPS_FILE");
  if (path != NULL) hops = fopen(path, "a");
  unsetenv("LD_PRELOAD");
  unsetenv("OSSARIA_HOPS_FILE");
}

/* The library's own function of that name, the one this file's hides. A
 * function pointer is filled through its bytes, as POSIX's dlsym page does. */
#define NEXT(pointer, name) (*(void **)&(pointer) = dlsym(RTLD_NEXT, name))

typedef int (*Main)(int, char **, char **);
static Main real_main;

static int timed_main(int argc, char **argv, char **environment) {
  hop("main");
  return real_main(argc, argv, environment);
}

int __libc_start_main(Main main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack_end) {
  typedef int (*Start)(Main, int, char **, void (*)(void), void (*)(void), void (*)(void), void *);
  Start start;
  NEXT(start, "__libc_start_main");
  real_main = main;
  return start(timed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

gboolean gtk_init_check(int *argc, char ***argv) {
  gboolean (*real)(int *, char ***);
  NEXT(real, "gtk_init_check");
  const gboolean done = real(argc, argv);
  hop("gtk");
  return done;
}

gboolean g_spawn_sync(const gchar *folder, gchar **argv, gchar **envp, GSpawnFlags flags,
                      GSpawnChildSetupFunc setup, gpointer data, gchar **out, gchar **err, gint *status,
                      GError **error) {
  static int calls;
  typedef gboolean (*Spawn)(const gchar *, gchar **, gchar **, GSpawnFlags, GSpawnChildSetupFunc, gpointer,
                            gchar **, gchar **, gint *, GError **);
  Spawn real;
  NEXT(real, "g_spawn_sync");
  const int first = calls++ == 0;
  if (first) hop("check");
  const gboolean done = real(folder, argv, envp, flags, setup, data, out, err, status, error);
  if (first) hop("check-done");
  return done;
}

WebKitWebContext *webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager *manager) {
  typedef WebKitWebContext *(*Make)(WebKitWebsiteDataManager *);
  Make real;
  NEXT(real, "webkit_web_context_new_with_website_data_manager");
  hop("context");
  WebKitWebContext *context = real(manager);
  hop("context-done");
  return context;
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static int calls;
  void (*real)(WebKitWebView *, const gchar *);
  NEXT(real, "webkit_web_view_load_uri");
  const int first = calls++ == 0;
  if (first) hop("load");
  real(view, uri);
  if (first) hop("load-done");
}
