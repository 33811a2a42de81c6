#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vorel::platform::DynamicLibrary;

const std::string kLibrary = CVWALLET_STANDIN_PATH;

void functionOfThisProgram() {}

TEST(DynamicLibraryTest, OpensBindsByNameAndReallyUnloads) {
  DynamicLibrary library;
  std::string error;
  bool notFound = true;
  ASSERT_TRUE(library.open(kLibrary, error, notFound)) << error;
  EXPECT_FALSE(notFound);
  EXPECT_TRUE(library.isOpen());
  EXPECT_TRUE(DynamicLibrary::isLoaded(kLibrary));
  EXPECT_NE(library.symbol("CvWallet_getStringValue", error), nullptr);
  EXPECT_EQ(library.symbol("NoSuchFunction", error), nullptr);
  EXPECT_NE(error.find("NoSuchFunction"), std::string::npos) << error;
  EXPECT_TRUE(library.close(error)) << error;
  EXPECT_FALSE(library.isOpen());
  EXPECT_FALSE(DynamicLibrary::isLoaded(kLibrary));
  // Closing again does nothing.
  EXPECT_TRUE(library.close(error));
}

TEST(DynamicLibraryTest, AMissingFileIsNotFound) {
  DynamicLibrary library;
  std::string error;
  bool notFound = false;
  EXPECT_FALSE(library.open("/nonexistent/dir/libnothing.so", error, notFound));
  EXPECT_TRUE(notFound);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(library.symbol("x", error), nullptr);
}

TEST(DynamicLibraryTest, APathWithANulIsRefusedUnopened) {
  // Up to the NUL it names a loadable library: the text after it must not be dropped silently.
  DynamicLibrary library;
  std::string error;
  bool notFound = true;
  EXPECT_FALSE(library.open(kLibrary + std::string(1, '\0') + "/other.so", error, notFound));
  EXPECT_FALSE(notFound);
  EXPECT_EQ(error, "the path contains a NUL character");
  EXPECT_FALSE(library.isOpen());
  EXPECT_FALSE(DynamicLibrary::isLoaded(kLibrary));
}

TEST(DynamicLibraryTest, AFileThatIsNoLibraryIsFoundButNotLoaded) {
  std::string path = ::testing::TempDir() + "/not-a-library.so";
  std::ofstream(path) << "plain text\n";
  DynamicLibrary library;
  std::string error;
  bool notFound = true;
  EXPECT_FALSE(library.open(path, error, notFound));
  EXPECT_FALSE(notFound);
  EXPECT_FALSE(error.empty());
  std::filesystem::remove(path);
}

TEST(DynamicLibraryTest, FindsTheModuleThatHoldsAnAddress) {
  std::string path;
  std::string error;
  ASSERT_EQ(DynamicLibrary::pathOfModuleContaining(
                reinterpret_cast<const void*>(&functionOfThisProgram), path, error),
            DynamicLibrary::ModuleLookup::kFound)
      << error;
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());

  DynamicLibrary library;
  bool notFound = false;
  ASSERT_TRUE(library.open(kLibrary, error, notFound));
  void* symbol = library.symbol("CvWallet_freeV1", error);
  ASSERT_EQ(DynamicLibrary::pathOfModuleContaining(symbol, path, error),
            DynamicLibrary::ModuleLookup::kFound);
  EXPECT_EQ(path, std::filesystem::canonical(kLibrary).string());
  library.close(error);

  int onTheStack = 0;
  EXPECT_EQ(DynamicLibrary::pathOfModuleContaining(&onTheStack, path, error),
            DynamicLibrary::ModuleLookup::kNoModule);
}

}  // namespace
