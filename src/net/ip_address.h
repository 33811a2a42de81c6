// IpAddress: an IPv4 address as the caller's text and as a number in network byte order.
//
// Binary form: the four octets in dotted order (10.1.2.3 is 0x0A 0x01 0x02 0x03). Text form: the
// text exactly as it was given to fromString (never normalised), or the dotted-decimal form of
// the number after construction from a number or fromBinRep. No host-name resolution.
#ifndef VOREL_NET_IP_ADDRESS_H
#define VOREL_NET_IP_ADDRESS_H

#include "base/serializable.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel {

class IpAddress : public Serializable<IpAddress> {
 public:
  // 0.0.0.0.
  IpAddress();
  explicit IpAddress(uint32 numRepNet);
  IpAddress(IpAddress const& other) = default;
  IpAddress& operator=(IpAddress const& other) = default;
  ~IpAddress() override {}

  // The numbers-and-dots conversion of inet_addr (decimal, octal with a leading 0, hexadecimal
  // with 0x), and exactly three dots in the text. InvalidArgument "IpAddress:55" when the
  // conversion fails or gives 255.255.255.255, "IpAddress:64" without three dots; the object is
  // unchanged after a failure.
  void fromString(String const& text);
  // One whitespace-delimited word, then fromString.
  void fromTxtRep(TxtInStream& in);

  void outputForTxtRepIs(TxtOutStream& out) const override;
  void outputForBinRepIs(BinOutStream& out) const override;
  // Reads 4 bytes; a short read leaves the stream failed for the caller to see.
  void fromBinRep(BinInStream& in) override;

  String const& stringRep() const { return strRep_; }
  uint32 numericRepNet() const { return numRepNet_; }
  uint32 numericRepHost() const;

  // By number only.
  bool operator==(IpAddress const& ip) const { return numRepNet_ == ip.numRepNet_; }
  bool operator!=(IpAddress const& ip) const { return !(*this == ip); }

 private:
  String strRep_;
  uint32 numRepNet_;
};

}  // namespace vorel

#endif  // VOREL_NET_IP_ADDRESS_H
