#pragma once

// companion-sim's event loop: one thread, poll() over the listening socket,
// every plug-in connection, standard input (commands) and a signal pipe.

#include <memory>
#include <string>
#include <vector>

#include "companion-sim/Connection.h"
#include "companion-sim/Script.h"
#include "companion-sim/SimState.h"
#include "companion-sim/StatsJson.h"

namespace ravelto::companion_sim {

class Server {
public:
    Server(SimState& state, Script script, bool hasScript);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0: any free port); false with a message.
    bool listen(int port, std::string& error);
    int boundPort() const { return port_; }

    // Runs until "quit", SIGTERM or SIGINT; prints the final statistics.
    int run();

    // Commands (from standard input): stats | stall [ID|all] | resume [ID|all]
    // | close [ID|all] | quit. Unknown commands are reported, not fatal.
    void command(const std::string& line);

private:
    void acceptAll();
    void readFrom(Connection& c);
    void writeTo(Connection& c);
    void closeConnection(Connection& c, const char* reason);
    void printStats();
    void readCommands();
    template <class Fn>
    void forTargets(const std::string& target, Fn fn);

    SimState& state_;
    Script script_;
    bool hasScript_;
    int listenFd_ = -1;
    int port_ = 0;
    int nextId_ = 1;
    bool stopping_ = false;
    bool stdinOpen_ = true;
    std::string stdinBuffer_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<ConnectionSummary> closed_;
};

}  // namespace ravelto::companion_sim
