#pragma once

#include "backend/cmd/korvend/internal/applianceupgrade/files.h"
#include "backend/cmd/korvend/internal/applianceupgrade/store.h"
#include "backend/pkg/supervisor/events/events.h"
#include "backend/pkg/vozidaclient/client.h"

namespace tovak::applianceupgrade {

using Severity = supervisor::EventSeverity;

// What every part of the machinery works with. Cheap to copy, and safe for any thread.
struct Environment {
  Store& store;
  supervisor::Events& events;
  vozidaclient::VozidaJSONFunc vozida;
  Layout layout;
  Clock& clock;

  // Adds to the history that operators see.
  void Emit(Severity severity, const Kind& kind, std::string message,
            std::string details = {}) const {
    events.EmitSemanticEvent(severity, kind, std::move(message), std::move(details));
  }
};

}  // namespace tovak::applianceupgrade
