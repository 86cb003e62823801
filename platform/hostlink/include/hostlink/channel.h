// Messages over a connected stream socket, and a reader that checks every length in a payload
// before it takes anything from it.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostlink/protocol.h"

namespace hostlink {

// A connection's message bytes, kept from one message to the next: the storage grows to the
// largest message seen (kMaxPayload at most) and is never cleared, as every byte of a message is
// written before it is read.
class MessageBuffer {
 public:
  const uint8_t* Data() const { return Bytes_.get(); }
  uint8_t* Data() { return Bytes_.get(); }
  size_t Size() const { return Size_; }
  // Room for Length bytes; what they hold is undefined until written. False past kMaxPayload.
  bool Resize(size_t Length);

 private:
  std::unique_ptr<uint8_t[]> Bytes_;
  size_t Capacity_ = 0;
  size_t Size_ = 0;
};

// Sends one message whole; false when the peer has gone.
bool SendMessage(int Fd, Request R, const void* Payload, uint32_t Length);
bool SendMessage(int Fd, Request R, const std::vector<uint8_t>& Payload);
// Sends one message whose payload is Head followed by Length bytes at Tail; false when the peer
// has gone or the whole is longer than kMaxPayload.
bool SendMessage(int Fd, Request R, const std::vector<uint8_t>& Head, const void* Tail, uint32_t Length);
// Sends one message with a descriptor of this process passed along (the peer gets its own).
bool SendMessageWithFd(int Fd, Request R, const std::vector<uint8_t>& Payload, int Passed);

// Receives one message whole. False with *Error when the peer has gone ("" for an orderly end)
// or sent something that is not a message of ours: wrong magic or version, or a payload longer
// than kMaxPayload. Nothing is read past the message.
bool ReceiveMessage(int Fd, Request* R, std::vector<uint8_t>* Payload, std::string* Error);
// The same, taking the descriptor passed along with it into *Passed (-1 when none came).
bool ReceiveMessage(int Fd, Request* R, std::vector<uint8_t>* Payload, std::string* Error, int* Passed);
// The same into a buffer kept for the connection.
bool ReceiveMessage(int Fd, Request* R, MessageBuffer* Payload, std::string* Error);

// Reads a payload that stays unchanged while the reader is in use.
class PayloadReader {
 public:
  explicit PayloadReader(const std::vector<uint8_t>& P) : Data_(P.data()), Size_(P.size()) {}
  explicit PayloadReader(const MessageBuffer& P) : Data_(P.Data()), Size_(P.Size()) {}
  template <typename T>
  bool Get(T* Out) {
    if (sizeof(T) > Size_ - At_) return false;
    std::memcpy(Out, Data_ + At_, sizeof(T));
    At_ += sizeof(T);
    return true;
  }
  // Count bytes in place; false when fewer remain.
  bool Bytes(size_t Count, const uint8_t** Out) {
    if (Count > Size_ - At_) return false;
    *Out = Data_ + At_;
    At_ += Count;
    return true;
  }
  bool AtEnd() const { return At_ == Size_; }
  size_t Remaining() const { return Size_ - At_; }

 private:
  const uint8_t* Data_;
  size_t Size_;
  size_t At_ = 0;
};

// Appends a record's bytes to a payload.
// (Grown and copied rather than inserted: the optimiser's overflow warnings misread an insert
// of a range into an empty vector.)
inline void AppendBytes(std::vector<uint8_t>* Payload, const void* Data, size_t Length) {
  if (!Length) return;
  const size_t at = Payload->size();
  Payload->resize(at + Length);
  std::memcpy(Payload->data() + at, Data, Length);
}
template <typename T>
void Append(std::vector<uint8_t>* Payload, const T& Value) {
  AppendBytes(Payload, &Value, sizeof(T));
}

// The socket of a machine folder; empty when the path is too long for a socket address.
std::string SocketPath(const std::string& MachineFolder, const char* Name = kSocketName);
// The socket a program reaches its host by: the one its environment names, else its machine's.
std::string ProgramSocketPath(const std::string& MachineFolder);
// A connection to the host listening at SocketPath, or -1.
int ConnectToHost(const std::string& SocketPath);

}  // namespace hostlink
