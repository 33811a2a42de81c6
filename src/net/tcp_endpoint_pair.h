// TcpEndpointPair: the local and the remote endpoint of one connected socket; immutable and
// shared by the HTTP client and every response it reads.
#ifndef VOREL_NET_TCP_ENDPOINT_PAIR_H
#define VOREL_NET_TCP_ENDPOINT_PAIR_H

#include "base/ptr.h"
#include "base/types.h"
#include "net/ip_address.h"
#include "net/tcp_endpoint.h"

namespace vorel::net {

class TcpEndpointPair : public PtrInterface<TcpEndpointPair> {
 public:
  static Ptr<TcpEndpointPair> newInstance(IpAddress const& localIp, uint16 localPort, IpAddress const& remoteIp,
                                          uint16 remotePort);

  TcpEndpoint const& localEndpoint() const { return localEndpoint_; }
  TcpEndpoint const& remoteEndpoint() const { return remoteEndpoint_; }
  IpAddress const& localIp() const { return localEndpoint_.ipAddress(); }
  IpAddress const& remoteIp() const { return remoteEndpoint_.ipAddress(); }
  uint16 localPort() const { return localEndpoint_.port(); }
  uint16 remotePort() const { return remoteEndpoint_.port(); }

 private:
  TcpEndpointPair(IpAddress const& localIp, uint16 localPort, IpAddress const& remoteIp, uint16 remotePort)
      : localEndpoint_(localIp, localPort), remoteEndpoint_(remoteIp, remotePort) {}
  ~TcpEndpointPair() override {}

  TcpEndpoint const localEndpoint_;
  TcpEndpoint const remoteEndpoint_;
};

}  // namespace vorel::net

#endif  // VOREL_NET_TCP_ENDPOINT_PAIR_H
