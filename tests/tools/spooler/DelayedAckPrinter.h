// A raw TCP printer on the host's own sockets, for what the platform's sockets do not offer: its
// kernel is asked to delay its acknowledgements (TCP_QUICKACK off after the accept and after every
// read), as a printer's kernel may. A loopback listener on a port the kernel picks, held while the
// object lives, with a small receive buffer; one connection at a time. Free of the platform's
// headers, whose socket names clash with the host's.
#pragma once

#include <cstddef>

namespace qvtest {

class DelayedAckPrinter {
public:
    explicit DelayedAckPrinter(int receiveBuffer = 4096);
    ~DelayedAckPrinter();
    DelayedAckPrinter(const DelayedAckPrinter&) = delete;
    DelayedAckPrinter& operator=(const DelayedAckPrinter&) = delete;

    // The port, 0 when the printer does not listen.
    unsigned short Port() const { return m_port; }
    // Takes the next connection (a hang guard of 60 s): false when none came, or when its
    // acknowledgements cannot be delayed.
    bool Accept();
    // What has come of the connection, at most `size` bytes (waiting, a hang guard of 60 s, until
    // something comes): the count, 0 at the sender's end, -1 on an error.
    long Read(char* buffer, size_t size);
    // Ends the connection with a reset.
    void Reset();

private:
    int m_listener = -1, m_connection = -1;
    unsigned short m_port = 0;
};

}  // namespace qvtest
