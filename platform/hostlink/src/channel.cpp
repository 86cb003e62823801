// Whole messages over a stream socket.
#include "hostlink/channel.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace hostlink {
namespace {

// Writes the pieces as one stream of bytes, in one call where the socket takes it all: a
// reader woken by part of a message would only wait again for the rest.
// A descriptor Passed (>= 0) rides with the first bytes.
bool WriteAll(int Fd, iovec* Pieces, size_t Count, int Passed = -1) {
  while (Count && Pieces->iov_len == 0) ++Pieces, --Count;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  while (Count) {
    msghdr m = {};
    m.msg_iov = Pieces;
    m.msg_iovlen = Count;
    if (Passed >= 0) {
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &Passed, sizeof(int));
    }
    ssize_t n = sendmsg(Fd, &m, MSG_NOSIGNAL);
    if (n > 0) Passed = -1;  // it went with these bytes
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Past what went: whole pieces, then the front of the one it stopped in.
    size_t sent = size_t(n);
    while (Count && sent >= Pieces->iov_len) {
      sent -= Pieces->iov_len;
      ++Pieces;
      --Count;
    }
    if (Count) {
      Pieces->iov_base = static_cast<uint8_t*>(Pieces->iov_base) + sent;
      Pieces->iov_len -= sent;
    }
  }
  return true;
}

// 1: all read; 0: the peer ended before the first byte; -1: failure or a cut message.
// With Passed, a descriptor that came along is taken into it (any further one is closed).
int ReadAll(int Fd, void* Data, size_t Length, int* Passed = nullptr) {
  auto* p = static_cast<uint8_t*>(Data);
  size_t got = 0;
  while (got < Length) {
    ssize_t n;
    if (Passed) {
      iovec piece = {p + got, Length - got};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      msghdr m = {};
      m.msg_iov = &piece;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      n = recvmsg(Fd, &m, MSG_CMSG_CLOEXEC);
      for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          if (*Passed < 0)
            *Passed = fd;
          else
            close(fd);
        }
      }
    } else {
      n = recv(Fd, p + got, Length - got, 0);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return got == 0 ? 0 : -1;
    if (n < 0) return -1;
    got += size_t(n);
  }
  return 1;
}

}  // namespace

bool MessageBuffer::Resize(size_t Length) {
  if (Length > kMaxPayload) return false;
  if (Length > Capacity_) {
    // Doubled up to the bound, so a run of growing messages reallocates only a few times.
    const size_t grown = std::min<size_t>(std::max(Length, Capacity_ * 2), kMaxPayload);
    Bytes_.reset(new uint8_t[grown]);
    Capacity_ = grown;
  }
  Size_ = Length;
  return true;
}

bool SendMessage(int Fd, Request R, const void* Payload, uint32_t Length) {
  if (Length > kMaxPayload) return false;
  Header h = {kMagic, kVersion, static_cast<uint16_t>(R), Length};
  iovec pieces[2] = {{&h, sizeof(h)}, {const_cast<void*>(Payload), Payload ? Length : 0}};
  return WriteAll(Fd, pieces, 2);
}

bool SendMessage(int Fd, Request R, const std::vector<uint8_t>& Payload) {
  return SendMessage(Fd, R, Payload.data(), static_cast<uint32_t>(Payload.size()));
}

bool SendMessage(int Fd, Request R, const std::vector<uint8_t>& Head, const void* Tail, uint32_t Length) {
  if (Head.size() > kMaxPayload || Length > kMaxPayload - Head.size()) return false;
  Header h = {kMagic, kVersion, static_cast<uint16_t>(R), static_cast<uint32_t>(Head.size() + Length)};
  iovec pieces[3] = {{&h, sizeof(h)},
                     {const_cast<uint8_t*>(Head.data()), Head.size()},
                     {const_cast<void*>(Tail), Tail ? Length : 0}};
  return WriteAll(Fd, pieces, 3);
}

bool SendMessageWithFd(int Fd, Request R, const std::vector<uint8_t>& Payload, int Passed) {
  if (Payload.size() > kMaxPayload) return false;
  Header h = {kMagic, kVersion, static_cast<uint16_t>(R), static_cast<uint32_t>(Payload.size())};
  iovec pieces[2] = {{&h, sizeof(h)}, {const_cast<uint8_t*>(Payload.data()), Payload.size()}};
  return WriteAll(Fd, pieces, 2, Passed);
}

namespace {

// Reads a message's header; its payload's length in *Length. False as ReceiveMessage.
bool ReceiveHeader(int Fd, Request* R, uint32_t* Length, std::string* Error, int* Passed = nullptr) {
  Error->clear();
  Header h;
  int r = ReadAll(Fd, &h, sizeof(h), Passed);
  if (r == 0) return false;
  if (r < 0) {
    *Error = "connection broken";
    return false;
  }
  if (h.Magic != kMagic || h.Version != kVersion) {
    *Error = "not a message of this protocol";
    return false;
  }
  if (h.Length > kMaxPayload) {
    *Error = "message too long";
    return false;
  }
  *R = static_cast<Request>(h.Request);
  *Length = h.Length;
  return true;
}

bool ReceivePayload(int Fd, uint8_t* Data, uint32_t Length, std::string* Error) {
  if (Length && ReadAll(Fd, Data, Length) != 1) {
    *Error = "message cut short";
    return false;
  }
  return true;
}

}  // namespace

bool ReceiveMessage(int Fd, Request* R, std::vector<uint8_t>* Payload, std::string* Error) {
  uint32_t length = 0;
  if (!ReceiveHeader(Fd, R, &length, Error)) return false;
  Payload->resize(length);
  return ReceivePayload(Fd, Payload->data(), length, Error);
}

bool ReceiveMessage(int Fd, Request* R, std::vector<uint8_t>* Payload, std::string* Error, int* Passed) {
  *Passed = -1;
  uint32_t length = 0;
  bool whole = ReceiveHeader(Fd, R, &length, Error, Passed);
  if (whole) {
    Payload->resize(length);
    whole = ReceivePayload(Fd, Payload->data(), length, Error);
  }
  if (!whole && *Passed >= 0) {
    close(*Passed);
    *Passed = -1;
  }
  return whole;
}

bool ReceiveMessage(int Fd, Request* R, MessageBuffer* Payload, std::string* Error) {
  uint32_t length = 0;
  if (!ReceiveHeader(Fd, R, &length, Error)) return false;
  Payload->Resize(length);  // within kMaxPayload: the header was checked
  return ReceivePayload(Fd, Payload->Data(), length, Error);
}

int ConnectToHost(const std::string& SocketPath) {
  if (SocketPath.empty()) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  SocketPath.copy(a.sun_path, sizeof(a.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
  close(fd);
  return -1;
}

std::string SocketPath(const std::string& MachineFolder, const char* Name) {
  std::string path = MachineFolder + "/" + Name;
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "";
  return path;
}

std::string ProgramSocketPath(const std::string& MachineFolder) {
  const char* given = std::getenv(kHostSocketVariable);
  if (given && *given) return std::string(given).size() < sizeof(sockaddr_un{}.sun_path) ? given : "";
  return SocketPath(MachineFolder);
}

}  // namespace hostlink
