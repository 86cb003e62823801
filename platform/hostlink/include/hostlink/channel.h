// Messages over a connected stream socket, and a reader that checks every length in a payload
// before it takes anything from it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostlink/protocol.h"

namespace hostlink {

// Sends one message whole; false when the peer has gone.
bool SendMessage(int Fd, Request R, const void* Payload, uint32_t Length);
bool SendMessage(int Fd, Request R, const std::vector<uint8_t>& Payload);

// Receives one message whole. False with *Error when the peer has gone ("" for an orderly end)
// or sent something that is not a message of ours: wrong magic or version, or a payload longer
// than kMaxPayload. Nothing is read past the message.
bool ReceiveMessage(int Fd, Request* R, std::vector<uint8_t>* Payload, std::string* Error);

class PayloadReader {
 public:
  explicit PayloadReader(const std::vector<uint8_t>& P) : P_(P) {}
  template <typename T>
  bool Get(T* Out) {
    if (sizeof(T) > P_.size() - At_) return false;
    std::memcpy(Out, P_.data() + At_, sizeof(T));
    At_ += sizeof(T);
    return true;
  }
  // Count bytes in place; false when fewer remain.
  bool Bytes(size_t Count, const uint8_t** Out) {
    if (Count > P_.size() - At_) return false;
    *Out = P_.data() + At_;
    At_ += Count;
    return true;
  }
  bool AtEnd() const { return At_ == P_.size(); }
  size_t Remaining() const { return P_.size() - At_; }

 private:
  const std::vector<uint8_t>& P_;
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
