// FeatureBitVector: the optional features that both ends of a connection support, agreed at
// authentication. The client offers the word 0x7F (features 0 to 6); the common word is the
// server's first feature word masked with it. A server that sent no feature vector leaves every
// answer "unknown".
#ifndef VOREL_CORE_FEATURE_BIT_VECTOR_H
#define VOREL_CORE_FEATURE_BIT_VECTOR_H

#include "base/ptr.h"
#include "base/types.h"
#include "base/vector.h"

namespace vorel::sovan {

class FeatureBitVector : public PtrInterface<FeatureBitVector> {
 public:
  // Feature n is bit n of the word.
  enum FeatureSet : int32 {
    TEST_FEATURE = 0,
    ANALYTIC_TABLES = 1,
    NODE_INFO = 2,
    VDFS_SUPPORT = 3,
    LOADER_EARLY_EXIT = 4,
    QUERY_CANCELLATION = 5,
    HDFS_SUPPORT = 6,
    FS_LAST = 7,  // the count, never a feature
  };
  enum FeatureExists : int32 {
    FEATURE_EXISTS = 0,
    FEATURE_DOES_NOT_EXISTS = 1,
    FEATURE_UNKNOWN = 2,
  };

  // The client's own feature word.
  static constexpr uint32 kLocalFeatureWord = 0x7F;

  // From the server's feature words (empty handle or empty vector: none were sent); only the
  // first word counts.
  static Ptr<FeatureBitVector> newInstance(Ptr<Vector<uint32> const> serverFeatures);

  // FEATURE_UNKNOWN when the server sent no features; otherwise whether the feature's bit is set
  // in the common word (a number outside 0 to 31 does not exist).
  FeatureExists isFeatureSupportedByBothEndpoints(FeatureSet feature) const;
  // Appends the client's feature word to features.
  void pushLocalFeature(Ptr<Vector<uint32>> features) const;

  uint32 commonFeatureWord() const { return commonFeatureBitVector_[0]; }
  bool isFeatureSetImplementedAtOtherEndpoint() const { return isFeatureSetImplementedAtOtherEndpoint_; }

 private:
  FeatureBitVector();
  ~FeatureBitVector() override;

  uint32 commonFeatureBitVector_[1];
  uint32 localFeatureBitVector_[1];
  bool isFeatureSetImplementedAtOtherEndpoint_;
};

}  // namespace vorel::sovan

#endif  // VOREL_CORE_FEATURE_BIT_VECTOR_H
