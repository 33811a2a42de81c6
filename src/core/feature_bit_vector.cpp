/*
 * Masks the server's first feature word with the client's own once, in newInstance; later queries
 * only read the stored result.
 */
#include "core/feature_bit_vector.h"

namespace vorel::sovan {

FeatureBitVector::FeatureBitVector()
    : commonFeatureBitVector_{0}, localFeatureBitVector_{kLocalFeatureWord}, isFeatureSetImplementedAtOtherEndpoint_(false) {}

FeatureBitVector::~FeatureBitVector() {}

Ptr<FeatureBitVector> FeatureBitVector::newInstance(Ptr<Vector<uint32> const> serverFeatures) {
  Ptr<FeatureBitVector> features(new FeatureBitVector());
  if (serverFeatures && !serverFeatures->empty()) {
    // Set even for a zero word, which turns answers from unknown into does not exist.
    features->isFeatureSetImplementedAtOtherEndpoint_ = true;
    // For example, 0x85 & 0x7F gives 0x05: features 0 and 2 are common, bit 7 is dropped.
    features->commonFeatureBitVector_[0] = serverFeatures->at(0) & features->localFeatureBitVector_[0];
  }
  return features;
}

FeatureBitVector::FeatureExists FeatureBitVector::isFeatureSupportedByBothEndpoints(FeatureSet feature) const {
  if (!isFeatureSetImplementedAtOtherEndpoint_) return FEATURE_UNKNOWN;
  int32 const bit = static_cast<int32>(feature);
  // Must precede the shift, which is undefined for counts outside 0 to 31.
  if (bit < 0 || bit >= 32) return FEATURE_DOES_NOT_EXISTS;
  return (commonFeatureBitVector_[0] & (uint32{1} << bit)) != 0 ? FEATURE_EXISTS : FEATURE_DOES_NOT_EXISTS;
}

void FeatureBitVector::pushLocalFeature(Ptr<Vector<uint32>> features) const {
  // The unmasked local word, whatever the server sent.
  features->push_back(localFeatureBitVector_[0]);
}

}  // namespace vorel::sovan
