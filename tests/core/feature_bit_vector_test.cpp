/*
 * Checks how the server's feature words are combined with the client's own word, how questions
 * about single features are then answered, and what the client sends as its word.
 */
#include "core/feature_bit_vector.h"

#include <gtest/gtest.h>

namespace vorel::sovan {
namespace {

Ptr<Vector<uint32> const> words(std::initializer_list<uint32> values) {
  Ptr<Vector<uint32>> v = Vector<uint32>::newInstance();
  for (uint32 value : values) v->push_back(value);
  return v;
}

TEST(FeatureBitVectorTest, CommonWordIsTheServersFirstWordMaskedWithTheClients) {
  // The first word alone counts, and the client's word is 0x7F: 0xFFFFFFFF & 0x7F gives 0x7F,
  // while 0x85 & 0x7F below gives 0x05 because bit 7 is dropped.
  EXPECT_EQ(FeatureBitVector::newInstance(words({0xFFFFFFFFu, 0}))->commonFeatureWord(), 0x7Fu);
  EXPECT_EQ(FeatureBitVector::newInstance(words({0x85u}))->commonFeatureWord(), 0x05u);
  // A word of zero still counts as an answer from the server: presence decides, not value.
  EXPECT_TRUE(FeatureBitVector::newInstance(words({0}))->isFeatureSetImplementedAtOtherEndpoint());
}

TEST(FeatureBitVectorTest, AnswersByBitAndUnknownWithoutServerWords) {
  Ptr<FeatureBitVector> features = FeatureBitVector::newInstance(words({0x05u}));
  EXPECT_EQ(features->isFeatureSupportedByBothEndpoints(FeatureBitVector::TEST_FEATURE), FeatureBitVector::FEATURE_EXISTS);
  EXPECT_EQ(features->isFeatureSupportedByBothEndpoints(FeatureBitVector::ANALYTIC_TABLES),
            FeatureBitVector::FEATURE_DOES_NOT_EXISTS);
  EXPECT_EQ(features->isFeatureSupportedByBothEndpoints(FeatureBitVector::NODE_INFO), FeatureBitVector::FEATURE_EXISTS);
  // These values name no bit of a 32-bit word, and shifting by them would be undefined, so they
  // must be answered as not existing.
  for (int32 outside : {32, 40, -1}) {
    EXPECT_EQ(features->isFeatureSupportedByBothEndpoints(static_cast<FeatureBitVector::FeatureSet>(outside)),
              FeatureBitVector::FEATURE_DOES_NOT_EXISTS);
  }
  // A null pointer and an empty vector must give the same result: unknown, which differs from not
  // existing.
  for (Ptr<Vector<uint32> const> none : {Ptr<Vector<uint32> const>(), words({})}) {
    Ptr<FeatureBitVector> unknown = FeatureBitVector::newInstance(none);
    EXPECT_FALSE(unknown->isFeatureSetImplementedAtOtherEndpoint());
    EXPECT_EQ(unknown->isFeatureSupportedByBothEndpoints(FeatureBitVector::TEST_FEATURE),
              FeatureBitVector::FEATURE_UNKNOWN);
  }
}

TEST(FeatureBitVectorTest, PushLocalFeatureAppendsTheClientsWord) {
  Ptr<Vector<uint32>> out = Vector<uint32>::newInstance();
  out->push_back(1);
  // The client's word does not depend on the server's, so null is enough here.
  FeatureBitVector::newInstance(nullptr)->pushLocalFeature(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(out->at(1), 0x7Fu);
}

}  // namespace
}  // namespace vorel::sovan
