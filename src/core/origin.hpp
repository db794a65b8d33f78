// Origins as the engines spell them. Both engines parse URLs by the WHATWG
// URL Standard (https://url.spec.whatwg.org/), so the address in force and
// the URL an engine reports are compared after the same parse: scheme and
// host in lower case, a non-ASCII host in its punycode form, the scheme's
// default port dropped, IPv4 and IPv6 hosts in their one written form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ossaria {

// "scheme://host[:port]" of an http or https URL, as the URL Standard's
// parser would serialise its origin; nothing when that parser would fail
// (a port over 65535, a forbidden character in the host, an empty host) or
// the scheme is neither http nor https. User information is not part of an
// origin and is dropped.
std::optional<std::string> canonical_origin(std::string_view url);

// The URL Standard's "domain to ASCII" for a host that is not plain ASCII
// or holds a punycode label: UTS #46 processing, non-transitional, with
// hyphen and length checks off. Nothing when the host is not valid. One
// implementation per system: ICU on Linux; on Windows the system's ICU
// (icu.dll), or Windows' own IDN functions where there is none.
std::optional<std::string> domain_to_ascii(std::string_view utf8_host);

}  // namespace ossaria
