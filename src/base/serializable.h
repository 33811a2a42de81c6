// The interface through which a class writes itself to a standard stream in a text and a binary
// form and reads its binary form back, and the stream names used by it.
#ifndef VOREL_BASE_SERIALIZABLE_H
#define VOREL_BASE_SERIALIZABLE_H

#include <iosfwd>

namespace vorel {

// The two names of each pair only tell which form a function writes or reads.
using BinOutStream = std::ostream;
using TxtOutStream = std::ostream;
using BinInStream = std::istream;
using TxtInStream = std::istream;

template <class T>
class Serializable {
 public:
  virtual void outputForTxtRepIs(TxtOutStream& os) const = 0;
  virtual void outputForBinRepIs(BinOutStream& os) const = 0;
  // Replaces the value of this object by reading its binary form.
  virtual void fromBinRep(BinInStream& is) = 0;
  virtual ~Serializable() {}
};

}  // namespace vorel

#endif  // VOREL_BASE_SERIALIZABLE_H
