// Name resolution through the socket seam: the first IPv4 stream address of a host, the port
// taken as the service, and the resolver's own code when nothing IPv4 is found.
#include "platform/socket_ops.h"

#include <netdb.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/fake_socket.h"

namespace vorel::platform {
namespace {

constexpr uint32 kUntouched = 0xA5A5A5A5u;

TEST(SocketOpsResolveTest, DottedAddressesResolveToThemselvesWithThePort) {
  struct Case {
    char const* host;
    uint16 port;
  };
  Case const cases[] = {
      {"127.0.0.1", 5433}, {"10.1.2.3", 1}, {"192.168.200.17", 65535}, {"0.0.0.0", 0}, {"255.255.255.254", 80},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.host);
    Ipv4SocketAddress address;
    ASSERT_EQ(SocketOps::system().resolveIpv4(c.host, c.port, address), 0);
    EXPECT_EQ(address.addressNet, inetAddr(c.host));
    EXPECT_EQ(inetNtoa(address.addressNet), c.host);
    EXPECT_EQ(address.portHost, c.port);
  }
}

TEST(SocketOpsResolveTest, LocalhostIsALoopbackAddress) {
  Ipv4SocketAddress address;
  ASSERT_EQ(SocketOps::system().resolveIpv4("localhost", 7433, address), 0);
  // 127.0.0.0/8: the first octet is the lowest-addressed byte of the network-order value.
  EXPECT_EQ(netToHost32(address.addressNet) >> 24, 127u);
  EXPECT_EQ(address.portHost, 7433);
}

TEST(SocketOpsResolveTest, HostsWithoutAnIpv4AddressGiveTheResolversCodeAndLeaveTheAddress) {
  char const* const hosts[] = {
      "no-such-host.invalid",  // a reserved name that never resolves
      "::1",                   // IPv6 only: no IPv4 stream address
      "",                      // no name at all
      "127.0.0.1 extra",       // not a name
  };
  for (char const* host : hosts) {
    SCOPED_TRACE(host);
    Ipv4SocketAddress address;
    address.addressNet = kUntouched;
    address.portHost = 99;
    int const rc = SocketOps::system().resolveIpv4(host, 5433, address);
    EXPECT_NE(rc, 0);
    // A resolver code, not the POSIX -1 of the other calls.
    EXPECT_NE(gai_strerror(rc), nullptr);
    EXPECT_EQ(address.addressNet, kUntouched);
    EXPECT_EQ(address.portHost, 99);
  }
}

TEST(SocketOpsResolveTest, TheFakeResolvesAsTheSystemDoes) {
  FakeSocketOps fake;
  SocketOps& ops = fake;
  Ipv4SocketAddress address;
  ASSERT_EQ(ops.resolveIpv4("127.0.0.1", 42, address), 0);
  EXPECT_EQ(address.addressNet, inetAddr("127.0.0.1"));
  EXPECT_EQ(address.portHost, 42);
}

}  // namespace
}  // namespace vorel::platform
