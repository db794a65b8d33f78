// Navigation URIs as the runtime reports them. Its engine parses URLs by
// the URL Standard (https://url.spec.whatwg.org/): scheme and host in lower
// case, a non-ASCII host in punycode, IPv4 hosts in dotted decimal, the
// scheme's default port dropped, "/" for an empty path. What it cannot
// parse, Navigate refuses with E_INVALIDARG. Written apart from the
// launcher's own parser, so that the tests compare two readings; a host
// that needs IDNA is spelled as Chromium spelled it in the origins table
// (tests/data/origins.tsv, checked against Chromium on Linux), never by the
// system's IDN functions, which the launcher may call itself.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "standin.hpp"

namespace standin {

// tests/data/origins.tsv, compiled in.
extern const std::string_view ORIGINS_TABLE;

namespace {

constexpr std::wstring_view BASE64 = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring lowered(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Leading and trailing C0 controls and spaces go, and tabs and newlines
// anywhere.
std::wstring trimmed(std::wstring_view uri) {
  while (!uri.empty() && uri.front() <= L' ') uri.remove_prefix(1);
  while (!uri.empty() && uri.back() <= L' ') uri.remove_suffix(1);
  std::wstring out;
  for (const wchar_t c : uri) {
    if (c != L'\t' && c != L'\n' && c != L'\r') out += c;
  }
  return out;
}

int hex(wchar_t c) {
  if (is_digit(c)) return c - L'0';
  return lower(c) - L'a' + 10;
}

bool is_hex(wchar_t c) { return is_digit(c) || (lower(c) >= L'a' && lower(c) <= L'f'); }

// Percent-decoded as UTF-8 bytes, then back to UTF-16.
std::wstring percent_decoded(std::wstring_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == L'%' && at + 2 < text.size() && is_hex(text[at + 1]) && is_hex(text[at + 2])) {
      bytes += static_cast<char>(hex(text[at + 1]) * 16 + hex(text[at + 2]));
      at += 2;
    } else {
      bytes += utf8(std::wstring_view(&text[at], 1));
    }
  }
  return wide(bytes);
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_part(std::wstring_view part) {
  int radix = 10;
  if (part.size() >= 2 && part[0] == L'0' && lower(part[1]) == L'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == L'0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const wchar_t c : part) {
    const int digit = radix == 16 ? (is_hex(c) ? hex(c) : -1) : (is_digit(c) ? c - L'0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFULL) return value;
  }
  return value;
}

// A host that ends in a number is an IPv4 address or nothing.
std::optional<std::wstring> ipv4(std::wstring_view host, bool& is_address) {
  std::vector<std::wstring_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = host.find(L'.', start);
    parts.push_back(host.substr(start, dot == std::wstring_view::npos ? std::wstring_view::npos : dot - start));
    if (dot == std::wstring_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const auto last = parts.back();
  is_address = !last.empty() && (std::all_of(last.begin(), last.end(), is_digit) ||
                                 (last.size() >= 2 && last[0] == L'0' && lower(last[1]) == L'x' &&
                                  std::all_of(last.begin() + 2, last.end(), is_hex)));
  if (!is_address) return std::wstring(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = part.empty() ? std::nullopt : ipv4_part(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t at = 0; at + 1 < numbers.size(); ++at) {
    if (numbers[at] > 255) return std::nullopt;
  }
  const unsigned shift = 8 * static_cast<unsigned>(5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << shift)) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t at = 0; at + 1 < numbers.size(); ++at) address += numbers[at] << (8 * (3 - at));
  std::wstring dotted;
  for (int byte = 3; byte >= 0; --byte) {
    dotted += std::to_wstring((address >> (8 * byte)) & 0xFF);
    if (byte > 0) dotted += L'.';
  }
  return dotted;
}

bool forbidden_in_domain(wchar_t c) {
  return c <= L' ' || c == 0x7F || std::wstring_view(L"#%/:<>?@[\\]^|").find(c) != std::wstring_view::npos;
}

// The host of an address or origin as written: after the scheme and any
// user information, before the port.
std::wstring_view host_part(std::wstring_view address) {
  const auto scheme_end = address.find(L"://");
  if (scheme_end == std::wstring_view::npos) return {};
  address.remove_prefix(scheme_end + 3);
  address = address.substr(0, address.find_first_of(L"/\\?#"));
  if (const auto at = address.rfind(L'@'); at != std::wstring_view::npos) address.remove_prefix(at + 1);
  const auto bracket = address.rfind(L']');
  const auto colon = address.rfind(L':');
  if (colon != std::wstring_view::npos && (bracket == std::wstring_view::npos || colon > bracket)) {
    address = address.substr(0, colon);
  }
  return address;
}

// Chromium's spelling of a host that needs IDNA, from the row of the
// origins table that names it (its chromium= note, or the standard's
// origin); nothing where Chromium refused it or no row names it.
std::optional<std::wstring> chromium_host(std::wstring_view host) {
  std::string_view rest = ORIGINS_TABLE;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string_view> fields;
    for (std::string_view fields_left = line;;) {
      const auto tab = fields_left.find('\t');
      fields.push_back(fields_left.substr(0, tab));
      if (tab == std::string_view::npos) break;
      fields_left.remove_prefix(tab + 1);
    }
    if (fields.size() < 2 || percent_decoded(host_part(wide(fields[0]))) != host) continue;
    std::string_view origin = fields[1];
    for (std::string_view notes = fields.size() > 2 ? fields[2] : ""; !notes.empty();) {
      const std::string_view note = notes.substr(0, notes.find(' '));
      notes.remove_prefix(std::min(note.size() + 1, notes.size()));
      if (note.starts_with("chromium=")) origin = note.substr(9);
    }
    if (origin == "-") return std::nullopt;
    return std::wstring(host_part(wide(origin)));
  }
  return std::nullopt;
}

// The host parser for http and https.
std::optional<std::wstring> canonical_host(std::wstring_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == L'[') {
    if (raw.back() != L']') return std::nullopt;
    return lowered(raw);
  }
  std::wstring host = percent_decoded(raw);
  if (std::any_of(host.begin(), host.end(), [](wchar_t c) { return c >= 0x80; }) ||
      lowered(host).find(L"xn--") != std::wstring::npos) {
    const auto spelled = chromium_host(host);
    if (!spelled) return std::nullopt;
    host = *spelled;
  }
  host = lowered(host);
  if (host.empty() || std::any_of(host.begin(), host.end(), forbidden_in_domain)) return std::nullopt;
  bool is_address = false;
  return ipv4(host, is_address);
}

// Digits only, at most 65535, the scheme's default dropped.
std::optional<std::wstring> canonical_port(std::wstring_view port, std::wstring_view scheme) {
  if (port.empty()) return std::wstring();
  unsigned long value = 0;
  for (const wchar_t c : port) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - L'0');
    if (value > 65535) return std::nullopt;
  }
  if ((scheme == L"http" && value == 80) || (scheme == L"https" && value == 443)) return std::wstring();
  return L":" + std::to_wstring(value);
}

bool valid_scheme(std::wstring_view scheme) {
  if (scheme.empty() || !std::iswalpha(scheme[0])) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](wchar_t c) {
    return c < 0x80 && (std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.');
  });
}

}  // namespace

std::optional<std::wstring> canonical_uri(std::wstring_view input) {
  const std::wstring uri = trimmed(input);
  const auto colon = uri.find(L':');
  if (colon == std::wstring::npos || !valid_scheme(std::wstring_view(uri).substr(0, colon))) return std::nullopt;
  const std::wstring scheme = lowered(std::wstring_view(uri).substr(0, colon));
  if (scheme != L"http" && scheme != L"https") return scheme + uri.substr(colon);
  std::wstring_view rest = std::wstring_view(uri).substr(colon + 1);
  while (!rest.empty() && (rest.front() == L'/' || rest.front() == L'\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of(L"/\\?#");
  std::wstring_view authority = rest.substr(0, authority_end);
  std::wstring path(authority_end == std::wstring_view::npos ? L"" : rest.substr(authority_end));
  std::wstring user;
  if (const auto at = authority.rfind(L'@'); at != std::wstring_view::npos) {
    user = std::wstring(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  const auto bracket = authority.rfind(L']');
  auto port_colon = authority.rfind(L':');
  if (port_colon != std::wstring_view::npos && bracket != std::wstring_view::npos && port_colon < bracket) {
    port_colon = std::wstring_view::npos;
  }
  const auto host = canonical_host(authority.substr(0, port_colon));
  const auto port = canonical_port(
      port_colon == std::wstring_view::npos ? std::wstring_view() : authority.substr(port_colon + 1), scheme);
  if (!host || !port) return std::nullopt;
  std::replace(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(std::min(path.find_first_of(L"?#"), path.size())),
               L'\\', L'/');
  if (path.empty() || path.front() != L'/') path.insert(0, L"/");
  return scheme + L"://" + user + *host + *port + path;
}

std::string origin_of(std::wstring_view canonical) {
  const auto scheme_end = canonical.find(L"://");
  if (scheme_end == std::wstring_view::npos) return {};
  const auto path = canonical.find(L'/', scheme_end + 3);
  std::wstring origin(canonical.substr(0, path));
  if (const auto at = origin.rfind(L'@'); at != std::wstring::npos) origin.erase(scheme_end + 3, at - scheme_end - 2);
  return utf8(origin);
}

// "data:text/html;charset=utf-8;base64," and the HTML's UTF-8, as the
// NavigationStarting of a NavigateToString reports it; the document itself
// is then about:blank ("The origin of the new page is about:blank",
// WebView2.idl, NavigateToString).
std::wstring html_data_uri(std::wstring_view html) {
  const std::string bytes = utf8(html);
  std::wstring out = L"data:text/html;charset=utf-8;base64,";
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += BASE64[(group >> 18) & 63];
    out += BASE64[(group >> 12) & 63];
    out += at + 1 < bytes.size() ? BASE64[(group >> 6) & 63] : L'=';
    out += at + 2 < bytes.size() ? BASE64[group & 63] : L'=';
  }
  return out;
}

}  // namespace standin
