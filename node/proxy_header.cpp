// The PROXY protocol's header, both versions, checked as strictly as its text
// asks: anything that does not match exactly ends the connection.
#include "node/proxy_header.h"

#include <arpa/inet.h>

#include <array>
#include <vector>

namespace tarnwick::node {
namespace {

constexpr std::string_view kV1Start = "PROXY ";
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
// The shortest header of either version: "PROXY UNKNOWN" and CR LF.
constexpr size_t kShortest = 15;
constexpr std::array<std::string_view, 3> kV1Protocols = {"TCP4", "TCP6", "UNKNOWN"};

ProxyParse Malformed(int version, std::string problem) {
  ProxyParse p;
  p.state = ProxyState::kMalformed;
  p.version = version;
  p.problem = std::move(problem);
  return p;
}

ProxyParse Incomplete(int version, size_t wanted) {
  ProxyParse p;
  p.version = version;
  p.wanted = wanted > 0 ? wanted : 1;
  return p;
}

bool Digits(std::string_view s, size_t most) {
  if (s.empty() || s.size() > most) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // No leading zero: the text forbids them, lest a number read as octal.
  return s.size() == 1 || s[0] != '0';
}

unsigned Number(std::string_view s) {
  unsigned n = 0;
  for (char c : s) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

bool ReadPort(std::string_view s, uint16_t& port) {
  if (!Digits(s, 5) || Number(s) > 65535) return false;
  port = static_cast<uint16_t>(Number(s));
  return true;
}

// Four decimal numbers of 0 to 255, one dot between each, no leading zero.
bool ReadInet(std::string_view s, ProxyAddress& a) {
  size_t parts = 0, from = 0;
  for (;;) {
    const size_t dot = s.find('.', from);
    const std::string_view part = s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (!Digits(part, 3) || Number(part) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts != 4) return false;
  a.family = ProxyAddress::Family::kInet;
  a.host = std::string(s);
  return true;
}

bool ReadInet6(std::string_view s, ProxyAddress& a) {
  char text[64] = {};
  if (s.size() >= sizeof text) return false;
  s.copy(text, s.size());
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, text, bytes) != 1) return false;
  char canonical[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes, canonical, sizeof canonical);
  a.family = ProxyAddress::Family::kInet6;
  a.host = canonical;
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t from = 0;;) {
    const size_t space = line.find(' ', from);
    words.push_back(line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
    if (space == std::string_view::npos) return words;
    from = space + 1;
  }
}

ProxyParse ParseV1(std::string_view bytes) {
  if (bytes.substr(0, kV1Start.size()) != kV1Start.substr(0, bytes.size()))
    return Malformed(1, "it does not begin with \"PROXY \"");
  size_t end = std::string_view::npos;  // where CR LF begins
  for (size_t i = 0; i < bytes.size() && end == std::string_view::npos; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] != '\n') return Malformed(1, "a CR not followed by LF");
      if (i + 1 < bytes.size()) end = i;
    } else if (c == '\n') {
      return Malformed(1, "a line feed without CR before it");
    } else if (c < 0x20 || c >= 0x7F) {
      return Malformed(1, "a byte that is not printable ASCII");
    }
  }
  if (end != std::string_view::npos && end + 2 > kProxyV1Longest)
    return Malformed(1, "no CR LF within " + std::to_string(kProxyV1Longest) + " bytes");
  // The protocol word is told as soon as it is wrong, not at the line's end.
  if (bytes.size() > kV1Start.size()) {
    const std::string_view rest = bytes.substr(kV1Start.size(), end == std::string_view::npos ? std::string_view::npos : end - kV1Start.size());
    const size_t stop = rest.find_first_of(" \r");
    const bool whole = stop != std::string_view::npos || end != std::string_view::npos;
    const std::string_view word = rest.substr(0, stop);
    bool known = false;
    for (std::string_view p : kV1Protocols) known = known || (whole ? word == p : p.substr(0, word.size()) == word);
    if (!known) return Malformed(1, "the protocol is not TCP4, TCP6 or UNKNOWN");
  }
  if (end == std::string_view::npos) {
    if (bytes.size() >= kProxyV1Longest) return Malformed(1, "no CR LF within " + std::to_string(kProxyV1Longest) + " bytes");
    return Incomplete(1, bytes.size() < kShortest ? kShortest - bytes.size() : 1);
  }
  const std::vector<std::string_view> words = Words(bytes.substr(kV1Start.size(), end - kV1Start.size()));
  ProxyParse p;
  p.version = 1;
  p.used = end + 2;
  if (words[0] == "UNKNOWN") {
    // The rest of an UNKNOWN line is to be ignored, whatever it holds.
    p.state = ProxyState::kComplete;
    p.local = true;
    return p;
  }
  if (words.size() != 5) return Malformed(1, "not two addresses and two ports, one space apart");
  const bool six = words[0] == "TCP6";
  if (!(six ? ReadInet6(words[1], p.source) : ReadInet(words[1], p.source)))
    return Malformed(1, "the source address is not an " + std::string(six ? "IPv6" : "IPv4") + " address");
  if (!(six ? ReadInet6(words[2], p.destination) : ReadInet(words[2], p.destination)))
    return Malformed(1, "the destination address is not an " + std::string(six ? "IPv6" : "IPv4") + " address");
  if (!ReadPort(words[3], p.source.port)) return Malformed(1, "the source port is not a number of 0 to 65535");
  if (!ReadPort(words[4], p.destination.port))
    return Malformed(1, "the destination port is not a number of 0 to 65535");
  p.state = ProxyState::kComplete;
  p.has_addresses = true;
  return p;
}

uint16_t Get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
}

ProxyAddress ReadBinary(std::string_view block, ProxyAddress::Family family, size_t at, size_t port_at) {
  ProxyAddress a;
  a.family = family;
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == ProxyAddress::Family::kInet ? AF_INET : AF_INET6, block.data() + at, text, sizeof text);
  a.host = text;
  a.port = Get16(block, port_at);
  return a;
}

ProxyParse ParseV2(std::string_view bytes) {
  if (bytes.substr(0, kV2Signature.size()) != kV2Signature.substr(0, bytes.size()))
    return Malformed(2, "the binary signature is wrong");
  if (bytes.size() > 12) {
    const auto b = static_cast<unsigned char>(bytes[12]);
    if (b >> 4 != 2) return Malformed(2, "version " + std::to_string(b >> 4) + ", not 2");
    if ((b & 0xF) > 1) return Malformed(2, "command " + std::to_string(b & 0xF) + " is neither LOCAL nor PROXY");
  }
  const bool local = bytes.size() > 12 && (bytes[12] & 0xF) == 0;
  const unsigned family = bytes.size() > 13 ? static_cast<unsigned char>(bytes[13]) >> 4 : 0;
  const unsigned transport = bytes.size() > 13 ? static_cast<unsigned char>(bytes[13]) & 0xF : 0;
  // A LOCAL header's family is to be ignored; a PROXY header's must be one there is.
  if (!local && family > 3) return Malformed(2, "address family " + std::to_string(family) + " is unknown");
  if (!local && transport > 2) return Malformed(2, "transport " + std::to_string(transport) + " is unknown");
  if (bytes.size() < kProxyV2Fixed) return Incomplete(2, kProxyV2Fixed - bytes.size());
  const size_t length = Get16(bytes, 14);
  // INET: two 4-byte addresses and two ports; INET6: 16-byte ones; UNIX: two 108-byte paths.
  constexpr size_t kBlock[4] = {0, 12, 36, 216};
  const bool sized = !local && family != 0 && transport != 0;
  if (sized && length < kBlock[family])
    return Malformed(2, "its length " + std::to_string(length) + " is shorter than its addresses");
  const size_t total = kProxyV2Fixed + length;
  if (bytes.size() < total) return Incomplete(2, total - bytes.size());
  ProxyParse p;
  p.version = 2;
  p.used = total;
  p.local = local;
  const std::string_view block = bytes.substr(kProxyV2Fixed, length);
  if (sized) {
    // What follows the addresses is type-length-value vectors, skipped, but
    // each must lie whole within the header.
    for (size_t at = kBlock[family]; at < block.size();) {
      if (block.size() - at < 3) return Malformed(2, "a TLV is cut off at the header's end");
      const size_t value = Get16(block, at + 1);
      if (block.size() - at - 3 < value) return Malformed(2, "a TLV runs past the header's end");
      at += 3 + value;
    }
    if (transport == 1 && family == 1) {
      p.source = ReadBinary(block, ProxyAddress::Family::kInet, 0, 8);
      p.destination = ReadBinary(block, ProxyAddress::Family::kInet, 4, 10);
      p.has_addresses = true;
    } else if (transport == 1 && family == 2) {
      p.source = ReadBinary(block, ProxyAddress::Family::kInet6, 0, 32);
      p.destination = ReadBinary(block, ProxyAddress::Family::kInet6, 16, 34);
      p.has_addresses = true;
    }
  }
  p.state = ProxyState::kComplete;
  return p;
}

}  // namespace

ProxyParse ParseProxyHeader(std::string_view bytes) {
  if (bytes.empty()) return Incomplete(0, kShortest);
  if (bytes[0] == kV1Start[0]) return ParseV1(bytes);
  if (bytes[0] == kV2Signature[0]) return ParseV2(bytes);
  return Malformed(0, "it is no PROXY header");
}

}  // namespace tarnwick::node
