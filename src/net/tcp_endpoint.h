// TcpEndpoint: an IPv4 address and a port (host byte order).
//
// Binary form: the 4 address bytes, then the port as 2 bytes, least significant first (port
// 443 is 0xBB 0x01). There is no text form; toText gives "address:port" for display.
#ifndef VOREL_NET_TCP_ENDPOINT_H
#define VOREL_NET_TCP_ENDPOINT_H

#include "base/serializable.h"
#include "base/string.h"
#include "base/types.h"
#include "net/ip_address.h"

namespace vorel {

class TcpEndpoint : public Serializable<TcpEndpoint> {
 public:
  TcpEndpoint(IpAddress ipAddress, uint16 port);
  // 0.0.0.0, then fromBinRep(in).
  explicit TcpEndpoint(BinInStream& in);
  ~TcpEndpoint() override {}

  IpAddress const& ipAddress() const { return ipAddress_; }
  uint16 port() const { return port_; }
  String toText() const;

  // Always throws NotImplemented "TcpEndpoint:74"; writes nothing.
  void outputForTxtRepIs(TxtOutStream& out) const override;
  void outputForBinRepIs(BinOutStream& out) const override;
  // The port read fails as genericDeserialize of a 16-bit value fails.
  void fromBinRep(BinInStream& in) override;

 private:
  IpAddress ipAddress_;
  uint16 port_;
};

}  // namespace vorel

#endif  // VOREL_NET_TCP_ENDPOINT_H
