// The module's way to the value word that a CTqData owns, for the layers
// that move values between objects without copying them.
#ifndef TARQUEN_DATA_DATA_ACCESS_H
#define TARQUEN_DATA_DATA_ACCESS_H

#include "tarquen/tq_data.h"
#include "value/value.h"

class CTqDataAccess {
  public:
    // Takes ownership of value and releases the value data held before.
    static void Adopt(CTqData& data, data_any* value);
    // Hands the value to the caller, who owns it from now on; data is empty.
    static data_any* Take(CTqData& data);
};

// A CTqData that shows a value owned elsewhere (an element of a message, for
// example) without copying or owning it: it never releases the value. Use
// Get() where a CTqData* is wanted; the object it gives is valid while this
// reference lives, and the value only while its owner keeps it unchanged.
// Whoever receives Get() must neither keep nor delete it.
class CTqLentData {
  public:
    CTqLentData() = default;  // shows the empty value
    explicit CTqLentData(data_any* value) { Show(value); }
    ~CTqLentData() { CTqDataAccess::Take(m_view); }
    CTqLentData(const CTqLentData&) = delete;
    CTqLentData& operator=(const CTqLentData&) = delete;

    // Shows value from now on instead of the one before.
    void Show(data_any* value) {
        CTqDataAccess::Take(m_view);
        CTqDataAccess::Adopt(m_view, value);
    }
    CTqData* Get() { return &m_view; }

  private:
    CTqData m_view;
};

#endif
