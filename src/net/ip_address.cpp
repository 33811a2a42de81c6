/*
 * Converts IPv4 addresses between text and a 32-bit number in network byte order. Text comes in
 * through fromString, a number through the constructor or fromBinRep; each path sets both
 * representations, so the output methods write what is already stored.
 */
#include "net/ip_address.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "base/exception.h"
#include "platform/socket_ops.h"

namespace vorel {

namespace {

constexpr uint32 kInaddrNone = 0xFFFFFFFFu;

String numNetToStr(uint32 numRepNet) { return platform::inetNtoa(numRepNet); }

}  // namespace

IpAddress::IpAddress() : numRepNet_(0) { fromString(String("0.0.0.0")); }

IpAddress::IpAddress(uint32 numRepNet) : strRep_(numNetToStr(numRepNet)), numRepNet_(numRepNet) {}

void IpAddress::fromString(String const& text) {
  // inet_addr stops at an embedded zero byte; such a text is not an address.
  uint32 num = text.find('\0') == String::npos ? platform::inetAddr(text.c_str()) : kInaddrNone;
  if (num == kInaddrNone) throw InvalidArgument(String("IpAddress:55"));
  if (std::count(text.begin(), text.end(), '.') != 3) throw InvalidArgument(String("IpAddress:64"));
  strRep_ = text;
  numRepNet_ = num;
}

void IpAddress::fromTxtRep(TxtInStream& in) {
  std::string word;
  in >> word;
  fromString(String(word));
}

void IpAddress::outputForTxtRepIs(TxtOutStream& out) const { out.write(strRep_.data(), strRep_.size()); }

void IpAddress::outputForBinRepIs(BinOutStream& out) const {
  out.write(reinterpret_cast<char const*>(&numRepNet_), sizeof numRepNet_);
}

void IpAddress::fromBinRep(BinInStream& in) {
  // Starting at zero means that a stream yielding no byte gives 0.0.0.0.
  uint32 num = 0;
  in.read(reinterpret_cast<char*>(&num), sizeof num);
  numRepNet_ = num;
  strRep_ = numNetToStr(num);
}

uint32 IpAddress::numericRepHost() const { return platform::netToHost32(numRepNet_); }

}  // namespace vorel
