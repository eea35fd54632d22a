// The least a process can do to answer the device: bind the bridge's UDP port and answer
// each datagram. The start-up benchmark times it beside the application as the floor.
#include "PingAnswer.h"

int main (int argc, char** argv)
{
    const int fd = zarn::bench::bindLoopbackUdp (zarn::bench::portArgument (argc, argv));
    if (fd < 0)
        return 1;

    const std::atomic<bool> never { false };
    zarn::bench::answerDatagrams (fd, never);
    return 0;
}
