// tqserve's metrics over HTTP: GET /metrics answers with a listener's
// metrics (CTqListener::GetMetrics) in the Prometheus text format, every name
// beginning tarquen_. The HTTP side is prometheus-cpp's exposer; the figures
// are read from the listener at each scrape, on the exposer's threads.
#ifndef TARQUEN_TOOLS_METRICS_ENDPOINT_H
#define TARQUEN_TOOLS_METRICS_ENDPOINT_H

#include <memory>
#include <string>

#include "tarquen/tq_listener.h"

namespace prometheus {
class Exposer;
}

class CTqListenerCollector;

class CTqMetricsEndpoint {
  public:
    CTqMetricsEndpoint();
    // Stops serving; a scrape that runs is finished first.
    ~CTqMetricsEndpoint();
    CTqMetricsEndpoint(const CTqMetricsEndpoint&) = delete;
    CTqMetricsEndpoint& operator=(const CTqMetricsEndpoint&) = delete;

    // Serves listener's metrics on address (dotted IPv4) and port (0: the
    // system chooses). Returns "" or what failed. REQUIRES: listener
    // outlives this object; called once.
    std::string Start(CTqListener* listener, const std::string& address, int port);

    // The port it serves on; 0 before a successful Start.
    int Port() const;

  private:
    std::shared_ptr<CTqListenerCollector> m_collector;
    std::unique_ptr<prometheus::Exposer> m_exposer;
};

#endif
