/*
 * Builds a pair on the heap and hands it out in a Ptr, since constructor and destructor are
 * private.
 */
#include "net/tcp_endpoint_pair.h"

namespace vorel::net {

Ptr<TcpEndpointPair> TcpEndpointPair::newInstance(IpAddress const& localIp, uint16 localPort,
                                                  IpAddress const& remoteIp, uint16 remotePort) {
  return Ptr<TcpEndpointPair>(new TcpEndpointPair(localIp, localPort, remoteIp, remotePort));
}

}  // namespace vorel::net
