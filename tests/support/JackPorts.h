// What a JACK test client asks the server about ports: the names of the ports of one type and
// direction, and the ports one port is connected to.
#pragma once

#include <string>
#include <vector>

#include <jack/jack.h>

namespace velotone::test {

// Full names of the ports of the given type and direction, as the server lists them.
inline std::vector<std::string> JackPortNames(jack_client_t* Client, const char* Type, unsigned long Flags)
{
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(Client, nullptr, Type, Flags)) {
        for (const char** p = ports; *p; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

// Full names of the ports Port is connected to (none when it does not exist).
inline std::vector<std::string> JackConnectionsOf(jack_client_t* Client, const std::string& Port)
{
    std::vector<std::string> names;
    jack_port_t* port = jack_port_by_name(Client, Port.c_str());
    if (!port)
        return names;
    if (const char** list = jack_port_get_all_connections(Client, port)) {
        for (const char** p = list; *p; ++p)
            names.emplace_back(*p);
        jack_free(list);
    }
    return names;
}

} // namespace velotone::test
