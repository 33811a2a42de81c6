// vorel::tovo::FetchReturn: one fetch answer together with the row data that its reply carried.
//
// The fetch operations of the connection (fetch, the background prefetch, describe) all answer
// with this pair. It is a plain value: copies share the two objects through their handles.
//
//   fetchRet_  the fetch answer: rows carried in the message (when the server sent them that way),
//              row description, command status, encoding, end of data, error info. Empty only when
//              the call brought back no answer at all (or for the empty result of a finished
//              prefetch, see ResultFetcher::nextResult).
//   rowData_   the payload that followed the answer in the reply: the row records, each a 4-byte
//              big-endian signed length and that many row bytes (read with RowBackingBuffer).
//              Empty when the reply had none or when the answer was made by the client itself
//              (an error answer).
//
// Answers and payloads that cross from the prefetch thread to the caller have their reference
// counts switched to thread-safe by the fetch that received them.
#ifndef VOREL_CORE_FETCH_RETURN_H
#define VOREL_CORE_FETCH_RETURN_H

#include <utility>

#include "base/io_buffer.h"
#include "base/ptr.h"
#include "protocol/clients.h"

namespace vorel::tovo {

struct FetchReturn {
  FetchReturn() = default;
  FetchReturn(Ptr<const sovan::ClientsFetchRet> fetchRet, Ptr<const IOBuffer> rowData)
      : fetchRet_(std::move(fetchRet)), rowData_(std::move(rowData)) {}

  // Declared in this order so that destruction releases rowData_ first, then fetchRet_.
  Ptr<const sovan::ClientsFetchRet> fetchRet_;
  Ptr<const IOBuffer> rowData_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_FETCH_RETURN_H
