#include "metrics_endpoint.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <exception>
#include <utility>
#include <vector>

// What one scrape reads of the listener.
class CTqListenerCollector final : public prometheus::Collectable {
  public:
    explicit CTqListenerCollector(CTqListener* listener) : m_listener(listener) {}

    std::vector<prometheus::MetricFamily> Collect() const override {
        TqListenerMetrics m;
        m_listener->GetMetrics(&m);
        std::vector<prometheus::MetricFamily> families;
        Gauge(&families, "tarquen_connections_open", "Connections accepted and not ended.",
              m.connectionsOpen);
        Counter(&families, "tarquen_connections_total", "Connections accepted.",
                m.connectionsTotal);
        Counter(&families, "tarquen_commands_total", "Requests read after their hello.",
                m.commandsTotal);
        Counter(&families, "tarquen_bytes_received_total", "Bytes of frames read.",
                m.bytesReceivedTotal);
        Counter(&families, "tarquen_bytes_sent_total", "Bytes of responses sent or queued.",
                m.bytesSentTotal);
        Counter(&families, "tarquen_responses_dropped_total",
                "Responses not sent: connection closed, send failed or no memory.",
                m.responsesDroppedTotal);
        Counter(&families, "tarquen_commands_dropped_total",
                "Commands dropped before their callback for want of memory.",
                m.commandsDroppedTotal);
        families.push_back(ClosedByReason(m));
        Gauge(&families, "tarquen_output_queued_bytes",
              "Bytes of responses waiting for peers that do not read.", m.outputQueuedBytes);
        Gauge(&families, "tarquen_memory_held_bytes",
              "Bytes the listener holds of its memory budget.", m.memoryHeldBytes);
        Gauge(&families, "tarquen_workers_busy", "Workers serving this listener's commands.",
              m.workersBusy);
        Gauge(&families, "tarquen_commands_waiting",
              "This listener's commands waiting for a worker.", m.commandsWaiting);
        Gauge(&families, "tarquen_workers", "Command workers of the process.", m.workersTotal);
        Gauge(&families, "tarquen_workers_idle", "Command workers of the process that are idle.",
              m.workersIdle);
        return families;
    }

  private:
    static prometheus::MetricFamily Family(const char* name, const char* help,
                                           prometheus::MetricType type) {
        return prometheus::MetricFamily{name, help, type, {}};
    }
    static void Counter(std::vector<prometheus::MetricFamily>* families, const char* name,
                        const char* help, long long value) {
        families->push_back(Family(name, help, prometheus::MetricType::Counter));
        families->back().metric.emplace_back();
        families->back().metric.back().counter.value = double(value);
    }
    static void Gauge(std::vector<prometheus::MetricFamily>* families, const char* name,
                      const char* help, long long value) {
        families->push_back(Family(name, help, prometheus::MetricType::Gauge));
        families->back().metric.emplace_back();
        families->back().metric.back().gauge.value = double(value);
    }
    // One counter per reason, labelled with it in words joined by "_".
    static prometheus::MetricFamily ClosedByReason(const TqListenerMetrics& m) {
        prometheus::MetricFamily family =
            Family("tarquen_connections_closed_total", "Connections ended, by reason.",
                   prometheus::MetricType::Counter);
        for (int reason = 0; reason < tqCloseReasons; ++reason) {
            std::string label = CTqListener::CloseReasonName(reason);
            for (char& c : label) {
                if (c == ' ' || c == '-') c = '_';
            }
            prometheus::ClientMetric metric;
            metric.label.push_back({"reason", label});
            metric.counter.value = double(m.connectionsClosedTotal[reason]);
            family.metric.push_back(std::move(metric));
        }
        return family;
    }

    CTqListener* const m_listener;
};

CTqMetricsEndpoint::CTqMetricsEndpoint() = default;

CTqMetricsEndpoint::~CTqMetricsEndpoint() {
    m_exposer.reset();  // before the collector: no scrape runs any more
}

std::string CTqMetricsEndpoint::Start(CTqListener* listener, const std::string& address, int port) {
    m_collector = std::make_shared<CTqListenerCollector>(listener);
    try {
        m_exposer = std::make_unique<prometheus::Exposer>(address + ":" + std::to_string(port), 1);
    } catch (const std::exception& failure) {
        return std::string("cannot serve metrics on ") + address + ":" + std::to_string(port) +
               ": " + failure.what();
    }
    m_exposer->RegisterCollectable(m_collector);
    return "";
}

int CTqMetricsEndpoint::Port() const {
    if (!m_exposer) return 0;
    std::vector<int> ports = m_exposer->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}
