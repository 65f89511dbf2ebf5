// A balancer's PROXY header, both versions, from the bytes so far: whole headers
// with their addresses and lengths, the balancer's own connections, what follows
// the header left alone, and each fault of signature, length and field told as
// soon as the bytes show it.
#include <gtest/gtest.h>

#include <string>

#include "node/proxy_header.h"
#include "node/proxy_reader.h"

namespace tarnwick::node {
namespace {

using namespace std::string_literals;
using Family = ProxyAddress::Family;

const std::string kSig = "\r\n\r\n\0\r\nQUIT\n"s;

std::string Be16(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }

// A version-2 header: version/command byte, family byte, then the block.
std::string V2(unsigned char ver_cmd, unsigned char family, const std::string& block) {
  return kSig + static_cast<char>(ver_cmd) + static_cast<char>(family) + Be16(block.size()) + block;
}
// 192.0.2.7:4000 to 198.51.100.1:23.
const std::string kInetBlock = "\xC0\x00\x02\x07\xC6\x33\x64\x01\x0F\xA0\x00\x17"s;
// 2001:db8::7:4000 to ::1:23.
const std::string kInet6Block = "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x07"s + std::string(15, '\0') +
                                "\x01\x0F\xA0\x00\x17"s;
std::string Tlv(unsigned char type, const std::string& value) { return static_cast<char>(type) + Be16(value.size()) + value; }

TEST(ProxyHeader, WholeHeadersGiveTheirAddressesAndLength) {
  struct Case {
    std::string header;
    bool local, has_addresses;
    std::string source, destination;
  };
  const Case cases[] = {
      {"PROXY TCP4 192.0.2.7 198.51.100.1 4000 23\r\n", false, true, "192.0.2.7:4000", "198.51.100.1:23"},
      {"PROXY TCP4 0.0.0.0 255.255.255.255 0 65535\r\n", false, true, "0.0.0.0", "255.255.255.255:65535"},
      {"PROXY TCP6 2001:DB8:0:0:0:0:0:7 ::1 4000 23\r\n", false, true, "[2001:db8::7]:4000", "[::1]:23"},
      // An IPv4-mapped source counts as its IPv4 form, as a socket's peer does.
      {"PROXY TCP6 ::ffff:192.0.2.7 ::1 4000 23\r\n", false, true, "192.0.2.7:4000", "[::1]:23"},
      // The longest line there is, 107 bytes with its CR LF.
      {"PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n",
       true, false},
      {"PROXY UNKNOWN\r\n", true, false},
      {"PROXY UNKNOWN whatever follows\r\n", true, false},
      {V2(0x21, 0x11, kInetBlock), false, true, "192.0.2.7:4000", "198.51.100.1:23"},
      {V2(0x21, 0x21, kInet6Block), false, true, "[2001:db8::7]:4000", "[::1]:23"},
      // TLVs after the addresses are skipped, an empty one and a padding one among them.
      {V2(0x21, 0x11, kInetBlock + Tlv(0x04, std::string(5, '\0')) + Tlv(0x05, "id") + Tlv(0xE0, "")), false, true,
       "192.0.2.7:4000", "198.51.100.1:23"},
      // A health check: LOCAL, with or without a block; its family is ignored.
      {V2(0x20, 0x00, ""), true, false},
      {V2(0x20, 0x11, kInetBlock), true, false},
      {V2(0x20, 0xFF, "xyz"), true, false},
      // Relayed, but no TCP address to take: the connection's own ends stand.
      {V2(0x21, 0x00, ""), false, false},
      {V2(0x21, 0x12, kInetBlock), false, false},
      {V2(0x21, 0x31, std::string(216, 'p')), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.header));
    // The caller's first bytes after the header are not the header's.
    const ProxyParse p = ParseProxyHeader(c.header + "\xFF\xFD\x18 after");
    ASSERT_EQ(p.state, ProxyState::kComplete) << p.problem;
    EXPECT_EQ(p.used, c.header.size());
    EXPECT_EQ(p.version, c.header[0] == 'P' ? 1 : 2);
    EXPECT_EQ(p.local, c.local);
    EXPECT_EQ(p.has_addresses, c.has_addresses);
    if (c.has_addresses) {
      EXPECT_EQ(CallerOf(p.source).Text(), c.source);
      EXPECT_EQ(CallerOf(p.destination).Text(), c.destination);
    }
    // Every prefix wants more, and never more than the header still holds.
    for (size_t n = 0; n < c.header.size(); ++n) {
      const ProxyParse part = ParseProxyHeader(c.header.substr(0, n));
      ASSERT_EQ(part.state, ProxyState::kIncomplete) << n << ": " << part.problem;
      ASSERT_GE(part.wanted, 1u);
      ASSERT_LE(n + part.wanted, c.header.size()) << n;
    }
  }
  EXPECT_EQ(ParseProxyHeader(V2(0x21, 0x11, kInetBlock)).source.family, Family::kInet);
  EXPECT_EQ(ParseProxyHeader(V2(0x21, 0x21, kInet6Block)).source.family, Family::kInet6);
}

TEST(ProxyHeader, FaultsAreToldAsSoonAsTheBytesShowThem) {
  struct Case {
    std::string bytes, problem;
  };
  const std::string v1_long = "PROXY UNKNOWN " + std::string(kProxyV1Longest - 14 - 2, 'x');
  const Case cases[] = {
      // Not a header at all: a telnet caller's first bytes, an rlogin start-up.
      {"\xFF\xFD\x18"s, "no PROXY header"},
      {"\0bbs\0Jane\0ansi/38400\0"s, "no PROXY header"},
      {"GET / HTTP/1.0\r\n", "no PROXY header"},
      // Version 1.
      {"PROXX", "does not begin with \"PROXY \""},
      {"PROXY\r\n", "does not begin with \"PROXY \""},
      {"PROXY UDP4", "not TCP4, TCP6 or UNKNOWN"},
      {"PROXY TCP5 ", "not TCP4, TCP6 or UNKNOWN"},
      {"PROXY TCP4\r\n", "two addresses and two ports"},
      {"PROXY tcp4 1.2.3.4 5.6.7.8 1 2\r\n", "not TCP4, TCP6 or UNKNOWN"},
      {"PROXY  TCP4 1.2.3.4 5.6.7.8 1 2\r\n", "not TCP4, TCP6 or UNKNOWN"},
      {"PROXY TCP4 1.2.3.4  5.6.7.8 1 2\r\n", "two addresses and two ports"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", "two addresses and two ports"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n", "two addresses and two ports"},
      {"PROXY TCP4 1.2.3.04 5.6.7.8 1 2\r\n", "source address is not an IPv4"},
      {"PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", "source address is not an IPv4"},
      {"PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n", "source address is not an IPv4"},
      {"PROXY TCP4 1.2.3.4.5 5.6.7.8 1 2\r\n", "source address is not an IPv4"},
      {"PROXY TCP4 ::1 5.6.7.8 1 2\r\n", "source address is not an IPv4"},
      {"PROXY TCP4 1.2.3.4 5.6..8 1 2\r\n", "destination address is not an IPv4"},
      {"PROXY TCP6 1.2.3.4 ::1 1 2\r\n", "source address is not an IPv6"},
      {"PROXY TCP6 ::1 1:2:3:4:5:6:7:8:9 1 2\r\n", "destination address is not an IPv6"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", "source port is not a number"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 023 2\r\n", "source port is not a number"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 -1 2\r\n", "source port is not a number"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 \r\n", "destination port is not a number"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", "line feed without CR"},
      {"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX", "CR not followed by LF"},
      {"PROXY TCP4 1.2.3.4\t5.6.7.8", "not printable ASCII"},
      {"PROXY UNKNOWN \xC3\xA9"s, "not printable ASCII"},
      {v1_long + "xx", "no CR LF within 107"},  // 107 bytes and no line end yet
      {v1_long + "x\r", "no CR LF within 107"},
      {v1_long + "x\r\n", "no CR LF within 107"},
      // Version 2: every byte of the signature, the version, the command, the
      // family and transport, the length against the addresses, the TLVs.
      {"\r\n\r\n\0\r\nQUIX"s, "binary signature is wrong"},
      {"\r\r"s, "binary signature is wrong"},
      {kSig.substr(0, 11) + "\r", "binary signature is wrong"},
      {kSig + "\x11", "version 1, not 2"},
      {kSig + "\x31", "version 3, not 2"},
      {kSig + "\x22", "command 2 is neither"},
      {kSig + "\x2F", "command 15 is neither"},
      {kSig + "\x21\x41", "address family 4 is unknown"},
      {kSig + "\x21\x13", "transport 3 is unknown"},
      {kSig + "\x21\x11" + Be16(11), "length 11 is shorter than its addresses"},
      {kSig + "\x21\x21" + Be16(12), "length 12 is shorter than its addresses"},
      {kSig + "\x21\x31" + Be16(215), "length 215 is shorter than its addresses"},
      {V2(0x21, 0x11, kInetBlock + "\x04\x00"), "TLV is cut off"},
      {V2(0x21, 0x11, kInetBlock + Tlv(0x04, "ab").substr(0, 4)), "TLV runs past"},
      {V2(0x21, 0x11, kInetBlock + "\x05\xFF\xFF" + "abc"), "TLV runs past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const ProxyParse p = ParseProxyHeader(c.bytes);
    ASSERT_EQ(p.state, ProxyState::kMalformed);
    EXPECT_NE(p.problem.find(c.problem), std::string::npos) << p.problem;
    // More bytes never mend it.
    EXPECT_EQ(ParseProxyHeader(c.bytes + "\r\n").state, ProxyState::kMalformed);
  }
}

TEST(ProxyHeader, AHeaderCutShortWantsExactlyWhatIsMissing) {
  const std::string v2 = V2(0x21, 0x11, kInetBlock + Tlv(0x05, "abc"));
  EXPECT_EQ(ParseProxyHeader("").wanted, 15u) << "the shortest header there is";
  EXPECT_EQ(ParseProxyHeader(v2.substr(0, 5)).wanted, 11u) << "the fixed part first";
  EXPECT_EQ(ParseProxyHeader(v2.substr(0, 16)).wanted, v2.size() - 16) << "then the length it names";
  EXPECT_EQ(ParseProxyHeader(v2.substr(0, v2.size() - 1)).wanted, 1u);
  EXPECT_EQ(ParseProxyHeader("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r").wanted, 1u) << "a line is read to its LF";
  // A 64 KiB block is a header still, not a fault.
  const std::string biggest = V2(0x20, 0x00, std::string(65535, 'z'));
  EXPECT_EQ(ParseProxyHeader(biggest.substr(0, 16)).wanted, 65535u);
  EXPECT_EQ(ParseProxyHeader(biggest).used, biggest.size());
}

}  // namespace
}  // namespace tarnwick::node
