#include "net/tcp_endpoint.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "net/tcp_endpoint_pair.h"

namespace vorel {
namespace {

IpAddress ipOf(char const* text) {
  IpAddress ip;
  ip.fromString(String(text));
  return ip;
}

TEST(TcpEndpointTest, BinaryFormRoundTrips) {
  TcpEndpoint ep(ipOf("10.1.2.3"), 443);
  std::ostringstream out;
  ep.outputForBinRepIs(out);
  EXPECT_EQ(out.str(), std::string("\x0A\x01\x02\x03\xBB\x01", 6));
  std::istringstream in(out.str());
  TcpEndpoint back(in);
  EXPECT_EQ(back.ipAddress(), ep.ipAddress());
  EXPECT_EQ(back.port(), 443);
  EXPECT_EQ(ep.toText(), "10.1.2.3:443");
  EXPECT_EQ(TcpEndpoint(ipOf("10.1.2.3"), 0).toText(), "10.1.2.3:0");
}

TEST(TcpEndpointTest, TextFormIsNotImplemented) {
  TcpEndpoint ep(ipOf("10.1.2.3"), 443);
  std::ostringstream out;
  try {
    ep.outputForTxtRepIs(out);
    ADD_FAILURE();
  } catch (NotImplemented const& e) {
    EXPECT_EQ(e.message(), "TcpEndpoint:74");
  }
  EXPECT_EQ(out.str(), "");
}

TEST(TcpEndpointTest, ShortPortThrowsAsTheIntegerReaderDoes) {
  std::istringstream in(std::string("\x0A\x01\x02\x03\xBB", 5));
  EXPECT_THROW(TcpEndpoint ep(in), IoException);
}

TEST(TcpEndpointPairTest, Accessors) {
  Ptr<net::TcpEndpointPair> pair = net::TcpEndpointPair::newInstance(ipOf("127.0.0.1"), 5000, ipOf("10.0.0.2"), 80);
  EXPECT_EQ(pair->localIp().stringRep(), "127.0.0.1");
  EXPECT_EQ(pair->localPort(), 5000);
  EXPECT_EQ(pair->remoteEndpoint().toText(), "10.0.0.2:80");
  EXPECT_EQ(pair->remotePort(), 80);
}

}  // namespace
}  // namespace vorel
