// Domain to ASCII as the URL Standard asks
// (https://url.spec.whatwg.org/#concept-domain-to-ascii), which is what
// Chromium, the WebView2 runtime's engine, does: UTS #46, non-transitional,
// CheckBidi and CheckJoiners on, no STD3 rules, the hyphen and DNS-length
// errors ignored.
//
// Windows 10 1903 and later carry ICU as icu.dll, whose C functions are
// exported without ICU's version suffix ("International Components for
// Unicode (ICU)", https://learn.microsoft.com/windows/win32/intl/international-components-for-unicode--icu-):
// there it is used as on Linux. Where it is missing (older Windows, Wine 8),
// Windows' own IdnToAscii maps and checks the name, but it maps the four
// deviation characters the IDNA2003 way ("straße" to "strasse"), so labels
// holding ß, ς, ZWJ or ZWNJ are mapped around them, the joiners' contexts
// checked (RFC 5892, appendix A) and the label punycode-encoded here.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "core/origin.hpp"

namespace ossaria {
namespace {

// ICU's C API, declared here from its documentation (uidna.h,
// https://unicode-org.github.io/icu-docs/apidoc/released/icu4c/uidna_8h.html;
// utypes.h for UErrorCode), as mingw-w64 has no icu.h.
struct UIDNA;
struct UIDNAInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;  // UBool
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
constexpr std::uint32_t UIDNA_CHECK_BIDI = 4;
constexpr std::uint32_t UIDNA_CHECK_CONTEXTJ = 8;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20;
// Empty label, label too long, name too long, leading, trailing and third
// and fourth place hyphens: the errors the URL Standard turns off.
constexpr std::uint32_t IGNORED_ERRORS = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;

using OpenUts46 = UIDNA* (*)(std::uint32_t options, UErrorCode* status);
using CloseIdna = void (*)(UIDNA* idna);
using NameToAsciiUtf8 = std::int32_t (*)(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                                         std::int32_t capacity, UIDNAInfo* info, UErrorCode* status);

struct SystemIcu {
  OpenUts46 open_uts46;
  CloseIdna close;
  NameToAsciiUtf8 name_to_ascii;
};

template <typename Function>
Function function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// icu.dll from System32 only. Once loaded it stays for the run (its one
// reference is never given back), as loading it for every URL compared
// would map it afresh each time.
std::optional<SystemIcu> system_icu() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"icu.dll", &module)) {
    module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!module) return std::nullopt;
  const SystemIcu icu{function_of<OpenUts46>(module, "uidna_openUTS46"), function_of<CloseIdna>(module, "uidna_close"),
                      function_of<NameToAsciiUtf8>(module, "uidna_nameToASCII_UTF8")};
  if (!icu.open_uts46 || !icu.close || !icu.name_to_ascii) return std::nullopt;
  return icu;
}

std::optional<std::string> with_icu(const SystemIcu& icu, std::string_view utf8_host) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* const idna = icu.open_uts46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (status > U_ZERO_ERROR || !idna) return std::nullopt;
  std::optional<std::string> answer;
  std::string out(utf8_host.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
    status = U_ZERO_ERROR;
    const std::int32_t length =
        icu.name_to_ascii(idna, utf8_host.data(), static_cast<std::int32_t>(utf8_host.size()), out.data(),
                          static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (status <= U_ZERO_ERROR && (info.errors & ~IGNORED_ERRORS) == 0) {
      out.resize(static_cast<std::size_t>(length));
      answer = out;
    }
    break;
  }
  icu.close(idna);
  return answer;
}

// --- Without ICU: Windows' IDN functions, and the deviation characters here.

constexpr char32_t ZWNJ = 0x200C;
constexpr char32_t ZWJ = 0x200D;

bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == ZWNJ || c == ZWJ; }

// The code points whose Canonical_Combining_Class is Virama (9), from
// Unicode 15.0's UnicodeData.txt.
constexpr std::array<char32_t, 65> VIRAMAS = {
    0x094D,  0x09CD,  0x0A4D,  0x0ACD,  0x0B4D,  0x0BCD,  0x0C4D,  0x0CCD,  0x0D3B,  0x0D3C,  0x0D4D,  0x0DCA,
    0x0E3A,  0x0EBA,  0x0F84,  0x1039,  0x103A,  0x1714,  0x1715,  0x1734,  0x17D2,  0x1A60,  0x1B44,  0x1BAA,
    0x1BAB,  0x1BF2,  0x1BF3,  0x2D7F,  0xA806,  0xA82C,  0xA8C4,  0xA953,  0xA9C0,  0xAAF6,  0xABED,  0x10A3F,
    0x11046, 0x11070, 0x1107F, 0x110B9, 0x11133, 0x11134, 0x111C0, 0x11235, 0x112EA, 0x1134D, 0x11442, 0x114C2,
    0x115BF, 0x1163F, 0x116B6, 0x1172B, 0x11839, 0x1193D, 0x1193E, 0x119E0, 0x11A34, 0x11A47, 0x11A99, 0x11C3F,
    0x11D44, 0x11D45, 0x11D97, 0x11F41, 0x11F42};

struct JoiningRange {
  char32_t first;
  char32_t last;
  char type;  // 'D' dual, 'L' left, 'R' right joining
};

// Joining_Type D, L and R, from Unicode 15.0's ArabicShaping.txt; T
// (transparent) is every nonspacing mark, asked of Windows below.
constexpr JoiningRange JOINING_TYPES[] = {
    {0x0620, 0x0620, 'D'}, {0x0622, 0x0625, 'R'}, {0x0626, 0x0626, 'D'}, {0x0627, 0x0627, 'R'}, {0x0628, 0x0628, 'D'},
    {0x0629, 0x0629, 'R'}, {0x062A, 0x062E, 'D'}, {0x062F, 0x0632, 'R'}, {0x0633, 0x063F, 'D'}, {0x0641, 0x0647, 'D'},
    {0x0648, 0x0648, 'R'}, {0x0649, 0x064A, 'D'}, {0x066E, 0x066F, 'D'}, {0x0671, 0x0673, 'R'}, {0x0675, 0x0677, 'R'},
    {0x0678, 0x0687, 'D'}, {0x0688, 0x0699, 'R'}, {0x069A, 0x06BF, 'D'}, {0x06C0, 0x06C0, 'R'}, {0x06C1, 0x06C2, 'D'},
    {0x06C3, 0x06CB, 'R'}, {0x06CC, 0x06CC, 'D'}, {0x06CD, 0x06CD, 'R'}, {0x06CE, 0x06CE, 'D'}, {0x06CF, 0x06CF, 'R'},
    {0x06D0, 0x06D1, 'D'}, {0x06D2, 0x06D3, 'R'}, {0x06D5, 0x06D5, 'R'}, {0x06EE, 0x06EF, 'R'}, {0x06FA, 0x06FC, 'D'},
    {0x06FF, 0x06FF, 'D'}, {0x0710, 0x0710, 'R'}, {0x0712, 0x0714, 'D'}, {0x0715, 0x0719, 'R'}, {0x071A, 0x071D, 'D'},
    {0x071E, 0x071E, 'R'}, {0x071F, 0x0727, 'D'}, {0x0728, 0x0728, 'R'}, {0x0729, 0x0729, 'D'}, {0x072A, 0x072A, 'R'},
    {0x072B, 0x072B, 'D'}, {0x072C, 0x072C, 'R'}, {0x072D, 0x072E, 'D'}, {0x072F, 0x072F, 'R'}, {0x074D, 0x074D, 'R'},
    {0x074E, 0x0758, 'D'}, {0x0759, 0x075B, 'R'}, {0x075C, 0x076A, 'D'}, {0x076B, 0x076C, 'R'}, {0x076D, 0x0770, 'D'},
    {0x0771, 0x0771, 'R'}, {0x0772, 0x0772, 'D'}, {0x0773, 0x0774, 'R'}, {0x0775, 0x0777, 'D'}, {0x0778, 0x0779, 'R'},
    {0x077A, 0x077F, 'D'}, {0x07CA, 0x07EA, 'D'}, {0x0840, 0x0840, 'R'}, {0x0841, 0x0845, 'D'}, {0x0846, 0x0847, 'R'},
    {0x0848, 0x0848, 'D'}, {0x0849, 0x0849, 'R'}, {0x084A, 0x0853, 'D'}, {0x0854, 0x0854, 'R'}, {0x0855, 0x0855, 'D'},
    {0x0856, 0x0858, 'R'}, {0x0860, 0x0860, 'D'}, {0x0862, 0x0865, 'D'}, {0x0867, 0x0867, 'R'}, {0x0868, 0x0868, 'D'},
    {0x0869, 0x086A, 'R'}, {0x0870, 0x0882, 'R'}, {0x0886, 0x0886, 'D'}, {0x0889, 0x088D, 'D'}, {0x088E, 0x088E, 'R'},
    {0x08A0, 0x08A9, 'D'}, {0x08AA, 0x08AC, 'R'}, {0x08AE, 0x08AE, 'R'}, {0x08AF, 0x08B0, 'D'}, {0x08B1, 0x08B2, 'R'},
    {0x08B3, 0x08B8, 'D'}, {0x08B9, 0x08B9, 'R'}, {0x08BA, 0x08C8, 'D'}, {0x1807, 0x1807, 'D'}, {0x1820, 0x1878, 'D'},
    {0x1887, 0x18A8, 'D'}, {0x18AA, 0x18AA, 'D'}, {0xA840, 0xA871, 'D'}, {0xA872, 0xA872, 'L'},
    {0x10AC0, 0x10AC4, 'D'}, {0x10AC5, 0x10AC5, 'R'}, {0x10AC7, 0x10AC7, 'R'}, {0x10AC9, 0x10ACA, 'R'},
    {0x10ACD, 0x10ACD, 'L'}, {0x10ACE, 0x10AD2, 'R'}, {0x10AD3, 0x10AD6, 'D'}, {0x10AD7, 0x10AD7, 'L'},
    {0x10AD8, 0x10ADC, 'D'}, {0x10ADD, 0x10ADD, 'R'}, {0x10ADE, 0x10AE0, 'D'}, {0x10AE1, 0x10AE1, 'R'},
    {0x10AE4, 0x10AE4, 'R'}, {0x10AEB, 0x10AEE, 'D'}, {0x10AEF, 0x10AEF, 'R'}, {0x10B80, 0x10B80, 'D'},
    {0x10B81, 0x10B81, 'R'}, {0x10B82, 0x10B82, 'D'}, {0x10B83, 0x10B85, 'R'}, {0x10B86, 0x10B88, 'D'},
    {0x10B89, 0x10B89, 'R'}, {0x10B8A, 0x10B8B, 'D'}, {0x10B8C, 0x10B8C, 'R'}, {0x10B8D, 0x10B8D, 'D'},
    {0x10B8E, 0x10B8F, 'R'}, {0x10B90, 0x10B90, 'D'}, {0x10B91, 0x10B91, 'R'}, {0x10BA9, 0x10BAC, 'R'},
    {0x10BAD, 0x10BAE, 'D'}, {0x10D00, 0x10D00, 'L'}, {0x10D01, 0x10D21, 'D'}, {0x10D22, 0x10D22, 'R'},
    {0x10D23, 0x10D23, 'D'}, {0x10F30, 0x10F32, 'D'}, {0x10F33, 0x10F33, 'R'}, {0x10F34, 0x10F44, 'D'},
    {0x10F51, 0x10F53, 'D'}, {0x10F54, 0x10F54, 'R'}, {0x10F70, 0x10F73, 'D'}, {0x10F74, 0x10F75, 'R'},
    {0x10F76, 0x10F81, 'D'}, {0x10FB0, 0x10FB0, 'D'}, {0x10FB2, 0x10FB3, 'D'}, {0x10FB4, 0x10FB6, 'R'},
    {0x10FB8, 0x10FB8, 'D'}, {0x10FB9, 0x10FBA, 'R'}, {0x10FBB, 0x10FBC, 'D'}, {0x10FBD, 0x10FBD, 'R'},
    {0x10FBE, 0x10FBF, 'D'}, {0x10FC1, 0x10FC1, 'D'}, {0x10FC2, 0x10FC3, 'R'}, {0x10FC4, 0x10FC4, 'D'},
    {0x10FC9, 0x10FC9, 'R'}, {0x10FCA, 0x10FCA, 'D'}, {0x10FCB, 0x10FCB, 'L'}, {0x1E900, 0x1E943, 'D'},
};

bool is_virama(char32_t c) { return std::binary_search(VIRAMAS.begin(), VIRAMAS.end(), c); }

char joining_type(char32_t c) {
  const auto range = std::upper_bound(std::begin(JOINING_TYPES), std::end(JOINING_TYPES), c,
                                      [](char32_t point, const JoiningRange& r) { return point < r.first; });
  if (range != std::begin(JOINING_TYPES) && c <= std::prev(range)->last) return std::prev(range)->type;
  WORD type = 0;
  const auto unit = static_cast<wchar_t>(c);
  if (c < 0x10000 && c != ZWNJ && c != ZWJ && GetStringTypeW(CT_CTYPE3, &unit, 1, &type) && (type & C3_NONSPACING)) {
    return 'T';
  }
  return 'U';
}

// RFC 5892, appendix A.1 and A.2: a joiner after a virama, or a ZWNJ
// between letters that join towards it, (L|D) T* ZWNJ T* (R|D).
bool joiners_in_context(std::u32string_view label) {
  for (std::size_t at = 0; at < label.size(); ++at) {
    if (label[at] != ZWNJ && label[at] != ZWJ) continue;
    if (at > 0 && is_virama(label[at - 1])) continue;
    if (label[at] == ZWJ) return false;
    std::size_t before = at;
    while (before > 0 && joining_type(label[before - 1]) == 'T') --before;
    std::size_t after = at + 1;
    while (after < label.size() && joining_type(label[after]) == 'T') ++after;
    if (before == 0 || after == label.size()) return false;
    const char left = joining_type(label[before - 1]);
    const char right = joining_type(label[after]);
    if ((left != 'L' && left != 'D') || (right != 'R' && right != 'D')) return false;
  }
  return true;
}

constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700;

// Punycode (RFC 3492): the bias adaptation, section 6.1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  for (; delta > ((BASE - TMIN) * TMAX) / 2; k += BASE) delta /= BASE - TMIN;
  return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
}

// Section 6.3: one label encoded.
std::optional<std::string> punycode(std::u32string_view label) {
  const auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (const char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  if (basic > 0) out += '-';
  std::uint32_t n = 0x80, delta = 0, bias = 72, handled = basic;
  while (handled < label.size()) {
    std::uint32_t next = 0x10FFFF + 1;
    for (const char32_t c : label) {
      if (c >= n && c < next) next = c;
    }
    if (next - n > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
    delta += (next - n) * (handled + 1);
    n = next;
    for (const char32_t c : label) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = BASE;; k += BASE) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit(t + (q - t) % (BASE - t));
        q = (q - t) / (BASE - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// Section 6.2: the part of an "xn--" label after its prefix decoded.
std::optional<std::u32string> from_punycode(std::string_view encoded) {
  const auto value = [](char c) -> std::uint32_t {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    return BASE;
  };
  const std::size_t delimiter = encoded.rfind('-');
  std::u32string out;
  std::size_t at = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (const char c : encoded.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(c);
    }
    at = delimiter + 1;
  }
  std::uint32_t n = 0x80, i = 0, bias = 72;
  while (at < encoded.size()) {
    const std::uint32_t old_i = i;
    for (std::uint32_t w = 1, k = BASE;; k += BASE) {
      if (at >= encoded.size()) return std::nullopt;
      const std::uint32_t d = value(encoded[at++]);
      if (d >= BASE || d > (UINT32_MAX - i) / w) return std::nullopt;
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > UINT32_MAX / (BASE - t)) return std::nullopt;
      w *= BASE - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > 0x10FFFF - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n < 0x80 || (n >= 0xD800 && n < 0xE000)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::u32string code_points(std::wstring_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto unit = static_cast<char32_t>(text[at]);
    if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000) {
      out += 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[++at]) - 0xDC00);
    } else {
      out += unit;
    }
  }
  return out;
}

std::wstring utf16(std::u32string_view text) {
  std::wstring out;
  for (const char32_t c : text) {
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

std::optional<std::wstring> idn(decltype(&IdnToAscii) convert, std::wstring_view name) {
  const int size = static_cast<int>(name.size());
  const int length = convert(0, name.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  if (convert(0, name.data(), size, out.data(), length) <= 0) return std::nullopt;
  return out;
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

std::string ascii_lowercase(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The name mapped as UTS #46 maps it, the deviation characters kept: what
// stands between them mapped by Windows (to ASCII and back), which maps
// every other character as UTS #46 does.
std::optional<std::u32string> mapped_keeping_deviations(std::u32string_view name) {
  std::u32string out;
  for (std::size_t start = 0; start < name.size();) {
    if (is_deviation(name[start])) {
      out += name[start++];
      continue;
    }
    std::size_t end = start;
    while (end < name.size() && !is_deviation(name[end])) ++end;
    const auto run = name.substr(start, end - start);
    start = end;
    if (is_ascii(run)) {
      for (const char c : ascii_lowercase(run)) out += static_cast<char32_t>(c);
      continue;
    }
    const auto ascii = idn(IdnToAscii, utf16(run));
    const auto unicode = ascii ? idn(IdnToUnicode, *ascii) : std::nullopt;
    if (!unicode) return std::nullopt;
    out += code_points(*unicode);
  }
  return out;
}

// The name with its "xn--" labels decoded, each of which must decode to
// a label that mapping leaves as it is and that is not all ASCII.
std::optional<std::u32string> decoded(std::u32string_view name) {
  std::u32string out;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find(U'.', start), name.size());
    const std::u32string_view label = name.substr(start, end - start);
    const std::string lower = is_ascii(label) ? ascii_lowercase(label) : std::string();
    if (lower.starts_with("xn--")) {
      const auto unicode = from_punycode(std::string_view(lower).substr(4));
      if (!unicode || is_ascii(*unicode) || mapped_keeping_deviations(*unicode) != *unicode) return std::nullopt;
      out += *unicode;
    } else {
      out += label;
    }
    if (end < name.size()) out += U'.';
    start = end + 1;
  }
  return out;
}

std::optional<std::string> with_windows_idn(std::string_view utf8_host) {
  const int size = static_cast<int>(utf8_host.size());
  const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_host.data(), size, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_host.data(), size, wide.data(), wide_length);
  // "xn--" labels are decoded here: IdnToAscii passes them through
  // unchecked (Wine's does), and IdnToUnicode refuses one that decodes to
  // a deviation character, as IDNA2003 maps it away.
  // The full stops UTS #46 maps to "." part labels before they are decoded.
  std::u32string points = code_points(wide);
  std::replace_if(points.begin(), points.end(), [](char32_t c) { return c == 0x3002 || c == 0xFF0E || c == 0xFF61; },
                  U'.');
  const auto name = decoded(points);
  if (!name) return std::nullopt;
  // Windows' checks of the name (in its IDNA2003 form, which differs only
  // in the deviation characters) hold for the non-transitional one too.
  const auto ascii = idn(IdnToAscii, utf16(*name));
  if (!ascii) return std::nullopt;
  if (std::none_of(name->begin(), name->end(), is_deviation)) {
    const std::u32string ascii_name = code_points(*ascii);
    if (!is_ascii(ascii_name)) return std::nullopt;
    return ascii_lowercase(ascii_name);
  }
  const auto mapped = mapped_keeping_deviations(*name);
  if (!mapped) return std::nullopt;
  std::string out;
  for (std::size_t start = 0; start <= mapped->size();) {
    const std::size_t end = std::min(mapped->find(U'.', start), mapped->size());
    const std::u32string_view label = std::u32string_view(*mapped).substr(start, end - start);
    if (is_ascii(label)) {
      out += ascii_lowercase(label);
    } else {
      const auto encoded = joiners_in_context(label) ? punycode(label) : std::nullopt;
      if (!encoded) return std::nullopt;
      out += "xn--" + *encoded;
    }
    if (end < mapped->size()) out += '.';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8_host) {
  if (utf8_host.empty()) return std::nullopt;
  // UTS #46 maps capital sharp s to ß since Unicode 15.1, as the runtime's
  // Chromium does; Windows' ICU before 74 and IdnToAscii do not. This can go
  // when every supported Windows carries ICU 74 or later.
  std::string host(utf8_host);
  for (std::size_t at = 0; (at = host.find("\xE1\xBA\x9E", at)) != std::string::npos;) host.replace(at, 3, "\xC3\x9F");
  if (const auto icu = system_icu()) return with_icu(*icu, host);
  return with_windows_idn(host);
}

}  // namespace ossaria
