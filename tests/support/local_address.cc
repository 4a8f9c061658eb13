#include "support/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fstream>
#include <string>

std::string OtherLocalAddress() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return "";
    std::string found;
    for (ifaddrs* at = interfaces; at != nullptr && found.empty(); at = at->ifa_next) {
        if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
        in_addr address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) found = text;
    }
    freeifaddrs(interfaces);
    return found;
}

bool HasIPv6Loopback() {
    // One line per IPv6 address: the address in 32 hex digits first.
    std::ifstream addresses("/proc/net/if_inet6");
    std::string line;
    while (std::getline(addresses, line)) {
        if (line.rfind("00000000000000000000000000000001 ", 0) == 0) return true;
    }
    return false;
}
