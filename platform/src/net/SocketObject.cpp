// The kernel object behind a SOCKET.
#include "SocketObject.h"

namespace plat::net {

SocketObject::SocketObject(int fd, int family, int type)
    : io::StreamObject(fd), m_fd(fd), m_family(family), m_type(type) {}

}  // namespace plat::net
