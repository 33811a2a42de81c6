#include "capi/client_file_transfers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "capi/client_file_codecs.h"
#include "capi/result_records.h"
#include "core/copy_buffer.h"
#include "core/copy_msg_util.h"
#include "core/row_backing_buffer.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

// Bytes of the COPY IN file per data message (they need not end at a line end).
constexpr size_t kCopyInBlockSize = 65536;
// Bytes of the INSTALL file per block; each goes out as one message of four times the size.
constexpr size_t blockSize = 524288;
// Rows asked by each DOWNLOAD fetch.
constexpr uint32 kDownloadFetchRows = 2147483647;
// The DOWNLOAD row: column count (2 bytes), the column's length (4 bytes), its text.
constexpr int64 kDownloadRowHeader = 6;

constexpr char kOpenQuote[] = "'";
constexpr char endQuoteNewLine[] = "'\r\n\\.\r\n";
constexpr int kEndQuoteNewLineLength = sizeof endQuoteNewLine - 1;

constexpr char kForCopyIn[] = ") for COPY IN";
constexpr char kForCopyOut[] = ") for COPY OUT";
constexpr char kForInstall[] = ") for INSTALL";
constexpr char kForDownload[] = ") for DOWNLOAD";
constexpr char kCouldNotWriteCopyOut[] = "ERROR: Could not write COPY out data";
constexpr char kAllocationFailed[] = "Error allocating memory";
constexpr char kInvalidDownloadData[] = "ERROR: Invalid data received as part of DOWNLOAD";
constexpr char kDownloadDecodeFailed[] = "Error in processing data for file ";
constexpr char kCouldNotWriteDownload[] = "ERROR: Could not write DOWNLOAD data";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using LocalFile = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

LocalFile openLocalFile(String const& fileName, char const* mode) {
  return LocalFile(std::fopen(fileName.c_str(), mode));
}

// The outcome of a transfer before it becomes a record (so that nothing leaks when an exception
// of the connection core passes through).
struct Failure {
  String message;
  char const* sqlState;
};

tovoErrorInfo* recordOf(std::optional<Failure> const& failure) {
  if (!failure) return createSuccessErrorInfo();
  return createTovoErrorInfo(failure->message, failure->sqlState, "", "");
}

Failure fileFailure(char const* what, String const& fileName, char const* forWhat) {
  String message(what);
  message += fileName;
  message += forWhat;
  return Failure{message, kSqlStateFileError};
}

Failure openFailure(String const& fileName, char const* forWhat) {
  return fileFailure("Error opening file (", fileName, forWhat);
}

Failure readFailure(String const& fileName, char const* forWhat) {
  return fileFailure("Error reading file (", fileName, forWhat);
}

// Ends the COPY IN: done or failed. A framing failure of the end is not reported here: the
// completion fetch tells the outcome.
void endCopyIn(TovoInterface* mInterface, bool isSuccess) {
  try {
    mInterface->sendEndDataStrm(isSuccess);
  } catch (TovoCopyException const&) {
  }
}

void sendText(TovoInterface* mInterface, char const* text, int length) {
  mInterface->sendDataStrm(const_cast<char*>(text), length);
}

int32 readInt32BigEndian(char const* p) {
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return static_cast<int32>((static_cast<uint32>(u[0]) << 24) | (static_cast<uint32>(u[1]) << 16) |
                            (static_cast<uint32>(u[2]) << 8) | static_cast<uint32>(u[3]));
}

bool hasOneColumn(String const& rowDesc) {
  if (rowDesc.size() < 2) return false;
  return static_cast<unsigned char>(rowDesc[0]) == 0 && static_cast<unsigned char>(rowDesc[1]) == 1;
}

}  // namespace

tovoErrorInfo* handleCopyIn(TovoInterface* mInterface, String const& fileName) {
  LocalFile file = openLocalFile(fileName, "rb");
  if (!file) {
    endCopyIn(mInterface, true);
    return recordOf(openFailure(fileName, kForCopyIn));
  }
  std::unique_ptr<char[]> buff(new char[kCopyInBlockSize]);
  bool copySucc = true;
  bool readFailed = false;
  try {
    for (;;) {
      size_t const n = std::fread(buff.get(), 1, kCopyInBlockSize, file.get());
      if (n > 0) mInterface->sendDataStrm(buff.get(), static_cast<int>(n));
      if (n < kCopyInBlockSize) {
        readFailed = std::ferror(file.get()) != 0;
        break;
      }
    }
  } catch (TovoCopyException const&) {
    copySucc = false;
  }
  // A file that fails to read is not taken for a shorter one: the COPY IN is abandoned.
  endCopyIn(mInterface, copySucc && !readFailed);
  if (readFailed) return recordOf(readFailure(fileName, kForCopyIn));
  return recordOf(std::nullopt);
}

tovoErrorInfo* handleCopyOut(TovoInterface* mInterface, String const& fileName) {
  LocalFile file = openLocalFile(fileName, "wb");
  std::optional<Failure> result;
  // A file that cannot be opened still has the server's frames read to their end, so that the
  // completion fetch finds the connection in step.
  if (!file) result = openFailure(fileName, kForCopyOut);
  Ptr<CopyBuffer> buff = CopyBuffer::newInstance();
  try {
    for (;;) {
      int32 const dataLen = mInterface->recvDataStrm(buff);
      if (dataLen == TovoInterface::COPY_DONE || dataLen == TovoInterface::COPY_FAIL) break;
      // After a short write nothing more is written: the file keeps what came before the
      // failure, with no gap inside it.
      if (!result && dataLen > 0 &&
          std::fwrite(buff->bytes(), 1, static_cast<size_t>(dataLen), file.get()) < static_cast<size_t>(dataLen)) {
        result = Failure{kCouldNotWriteCopyOut, kSqlStateFileError};
      }
      buff->releaseBuffer();
    }
  } catch (TovoCopyException const&) {
  }
  buff = nullptr;
  // What is still buffered goes out at the close: a failure there is a short write too.
  if (file && std::fclose(file.release()) != 0 && !result) result = Failure{kCouldNotWriteCopyOut, kSqlStateFileError};
  return recordOf(result);
}

tovoErrorInfo* handleInstall(TovoInterface* mInterface, String const& fileName) {
  bool success = false;
  std::optional<Failure> result;
  LocalFile file = openLocalFile(fileName, "rb");
  Malloced<unsigned char> fileBuffer(file ? static_cast<unsigned char*>(std::malloc(blockSize)) : nullptr);
  if (!file) {
    result = openFailure(fileName, kForInstall);
  } else if (!fileBuffer) {
    result = Failure{kAllocationFailed, kSqlStateInternal};
  } else {
    try {
      sendText(mInterface, kOpenQuote, 1);
      for (;;) {
        if (std::feof(file.get())) {
          sendText(mInterface, endQuoteNewLine, kEndQuoteNewLineLength);
          success = true;
          break;
        }
        size_t const n = std::fread(fileBuffer.get(), 1, blockSize, file.get());
        if (std::ferror(file.get())) {
          result = readFailure(fileName, kForInstall);
          break;
        }
        size_t escapedLength = 0;
        Malloced<unsigned char> escapedFileBuffer(escapeBytea(fileBuffer.get(), n, &escapedLength, false));
        if (!escapedFileBuffer) {
          result = Failure{kAllocationFailed, kSqlStateInternal};
          break;
        }
        mInterface->sendDataStrm(escapedFileBuffer.get(), static_cast<int>(escapedLength));
      }
    } catch (TovoCopyException const&) {
      // A send broke off: the COPY IN is ended as failed, and the completion fetch tells why.
      success = false;
    }
  }
  file.reset();
  fileBuffer.reset();
  endCopyIn(mInterface, success);
  return recordOf(result);
}

tovoErrorInfo* handleDownload(TovoInterface* mInterface, String const& fileName) {
  LocalFile file = openLocalFile(fileName, "wb");
  if (!file) return recordOf(openFailure(fileName, kForDownload));
  Failure const invalidData{kInvalidDownloadData, kSqlStateInternal};

  FetchReturn miFetch = mInterface->fetch(kDownloadFetchRows);
  Ptr<const sovan::ClientsFetchRet> fetch = miFetch.fetchRet_;
  if (isFetchErrored(fetch)) return translateTovoErrorInfo(fetch->errInfo());
  if (!fetch || !miFetch.rowData_ || !fetch->rowDescExists() || !hasOneColumn(fetch->rowDesc())) {
    return recordOf(invalidData);
  }
  for (;;) {
    if (miFetch.rowData_) {
      Ptr<const RowBackingBuffer> rows;
      try {
        rows = RowBackingBuffer::newInstance(miFetch.rowData_);
      } catch (InvalidInput const&) {
        return recordOf(invalidData);
      }
      if (rows->numRows() != 1) return recordOf(invalidData);
      RowBackingBuffer::RowData const& row = rows->rowOffsets().front();
      // The row must hold its header and the whole column it announces.
      if (row.size_ < kDownloadRowHeader) return recordOf(invalidData);
      char const* const text = row.rowWithHeader_ + 4;
      int32 const dataLen = readInt32BigEndian(text + 2);
      // A NULL column ends the file.
      if (dataLen == -1) break;
      if (dataLen < 0 || dataLen > row.size_ - kDownloadRowHeader) return recordOf(invalidData);
      size_t decodedLength = 0;
      Malloced<unsigned char> decoded(unescapeBytea(reinterpret_cast<unsigned char const*>(text + kDownloadRowHeader),
                                                    static_cast<size_t>(dataLen), &decodedLength));
      if (!decoded) return recordOf(Failure{kDownloadDecodeFailed, kSqlStateFileError});
      if (std::fwrite(decoded.get(), 1, decodedLength, file.get()) < decodedLength) {
        return recordOf(Failure{kCouldNotWriteDownload, kSqlStateFileError});
      }
    }
    if (fetch->endOfData()) break;
    miFetch = mInterface->fetch(kDownloadFetchRows);
    fetch = miFetch.fetchRet_;
    if (isFetchErrored(fetch)) return translateTovoErrorInfo(fetch->errInfo());
    if (!fetch) return recordOf(invalidData);
  }
  // What is still buffered goes out at the close: a failure there is a short write too.
  if (std::fclose(file.release()) != 0) return recordOf(Failure{kCouldNotWriteDownload, kSqlStateFileError});
  return recordOf(std::nullopt);
}

}  // namespace vorel::tovo
