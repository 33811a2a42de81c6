/*
 * Converts an endpoint to display text and to and from binary; address first, then port, in both
 * directions, so a change to one side needs the same change in the other.
 */
#include "net/tcp_endpoint.h"

#include "base/exception.h"
#include "base/serialization.h"

namespace vorel {

TcpEndpoint::TcpEndpoint(IpAddress ipAddress, uint16 port) : ipAddress_(ipAddress), port_(port) {}

// The port starts at 0 because fromBinRep assigns it only after reading the address.
TcpEndpoint::TcpEndpoint(BinInStream& in) : port_(0) { fromBinRep(in); }

String TcpEndpoint::toText() const { return String(ipAddress_.stringRep() + ":" + toString(port_)); }

void TcpEndpoint::outputForTxtRepIs(TxtOutStream&) const { throw NotImplemented(String("TcpEndpoint:74")); }

void TcpEndpoint::outputForBinRepIs(BinOutStream& out) const {
  ipAddress_.outputForBinRepIs(out);
  genericSerialize(out, port_);
}

void TcpEndpoint::fromBinRep(BinInStream& in) {
  ipAddress_.fromBinRep(in);
  port_ = genericDeserialize(in, meta::Identity<uint16>());
}

}  // namespace vorel
