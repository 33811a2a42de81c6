// COPY data on the connection's raw socket: the members that forward to the COPY stream
// (CopyMsgUtil), and what a COPY that leaves the stream out of step does to the connection.
//
// After a framing or transport failure in the middle of a COPY the bytes on the socket no longer
// line up with frames or HTTP answers: the next HTTP answer would be read from COPY bytes. Such a
// connection is broken for good. Its socket is shut down (the server's side of the COPY ends
// too) and kept until disconnect, and every call checks copyStreamBroken first and answers
// "Database connection broken" / "08006" without touching the socket.
#include "core/tovo_interface.h"

#include "base/exception.h"
#include "core/copy_buffer.h"
#include "core/copy_msg_util.h"
#include "core/tovo_interface_internal.h"
#include "platform/socket.h"

namespace vorel::tovo {

namespace {

constexpr char kStreamOutOfStep[] = "COPY stream out of step after a failure; the connection is broken";

}  // namespace

bool TovoInterface::copyStreamBroken() const {
  return sock_ >= 0 && copyMsgUtil_ && copyMsgUtil_->streamOutOfStep();
}

String TovoInterface::copyInRefusal() const {
  return copyMsgUtil_ && copyMsgUtil_->copyInRefused() ? copyMsgUtil_->copyInRefusal() : String();
}

Ptr<ClientsErrorInfo const> TovoInterface::copyStreamBrokenError(char const* operation) {
  transactionState_.store(XACT_STATE_UNKNOWN, std::memory_order_release);
  // Shutting down twice is harmless; the descriptor itself stays until disconnect.
  if (socket_) socket_->shutdown(platform::ShutdownBoth);
  if (tovoLogger_) tovoLogger_->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s", kConnectionBroken);
  return newErrorInfo(kConnectionBroken, kConnectionFailureState);
}

CopyMsgUtil& TovoInterface::copyStream(char const* operation) {
  // A connection in step first: the data calls come once a frame.
  if (sock_ >= 0 && copyMsgUtil_ && !copyMsgUtil_->streamOutOfStep()) [[likely]] return *copyMsgUtil_;
  if (copyStreamBroken()) {
    copyStreamBrokenError(operation);
    throw NetworkException(String(kConnectionBroken));
  }
  if (sock_ < 0 || !copyMsgUtil_) {
    transportDisconnected(operation);
    throw NetworkException(String(kTransportDisconnected));
  }
  return *copyMsgUtil_;
}

template <class Operation>
auto TovoInterface::onCopyStream(char const* operation, Operation&& run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    if (copyStreamBroken()) {
      if (tovoLogger_) tovoLogger_->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s", kStreamOutOfStep);
      copyStreamBrokenError(operation);
    }
    throw;
  }
}

void TovoInterface::sendDataStrm(void* data, int dataLen) {
  CopyMsgUtil& stream = copyStream("sendDataStrm");
  onCopyStream("sendDataStrm", [&] { stream.sendCopyInData(static_cast<char const*>(data), dataLen); });
}

void TovoInterface::sendEndDataStrm(bool isSuccess) {
  CopyMsgUtil& stream = copyStream("sendEndDataStrm");
  onCopyStream("sendEndDataStrm", [&] { stream.sendCopyInEndOfData(isSuccess); });
}

int32 TovoInterface::recvDataStrm(Ptr<CopyBuffer> const& buffer) {
  // A COPY OUT of small frames calls here once a frame: a data frame read ahead whole is taken
  // without the checks and handlers of the rest (taking it reads nothing from the socket, and the
  // stream stays in step whatever happens).
  if (sock_ >= 0 && copyMsgUtil_ && buffer) {
    if (int32 const n = copyMsgUtil_->takeReadAheadFrame(*buffer)) return n;
  }
  return [&]() __attribute__((noinline)) {
    CopyMsgUtil& stream = copyStream("recvDataStrm");
    return onCopyStream("recvDataStrm", [&] { return stream.getCopyOutData(buffer); });
  }();
}

int32 TovoInterface::recvDataStrm(Ptr<CopyBuffer> const& buffer, uint8_t*& data) {
  CopyMsgUtil& stream = copyStream("recvDataStrm");
  return onCopyStream("recvDataStrm", [&] { return stream.getCopyOutDataInPlace(buffer, data); });
}

void TovoInterface::abortDataStrm(String& err) {
  CopyMsgUtil& stream = copyStream("abortDataStrm");
  onCopyStream("abortDataStrm", [&] { stream.abortCopyInData(err); });
}

}  // namespace vorel::tovo
