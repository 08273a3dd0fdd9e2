// The spine of the product wizard: what a step offers to it, and what it offers to the steps.

#pragma once

#include <string_view>
#include <vector>

#include "term/buffer.h"
#include "term/widgets.h"
#include "tolvi/src/wizard/messages.h"
#include "tolvi/src/wizard/progress_queue.h"
#include "tolvi/src/wizard/state.h"

namespace tovak::tolvi::wizard {

struct Wizard;

// Any of the first four may be null.
struct Step {
  void (*on_enter)(Wizard&);
  void (*on_exit)(Wizard&);
  // The input that has the focus, if any, and what follows a change of its text.
  TextInput* (*active_input)(Wizard&);
  void (*on_edit)(Wizard&);

  // False leaves the event to the wizard's own navigation.
  bool (*handle_key)(Wizard&, term::Key);
  bool (*handle_mouse)(Wizard&, const term::Mouse&);

  void (*render)(term::Buffer&, term::Rect, Wizard&);
  std::vector<term::KeyHint> (*key_hints)(const Wizard&);
};

struct Wizard : TovakWizardState {
  explicit Wizard(HandlerContext& context) : ctx(context), app(context.app), queue(context) {}

  HandlerContext& ctx;
  AppState& app;
  ProgressQueue queue;

  const Step& step() const;
  void on_step_enter();
  // Only from a complete step.
  void go_forward();
  void go_back();

  void save_wizard_progress();
  // Clears these parts here at once, and in korvend in their turn.
  void reset_wizard_fields(std::vector<WizardStateField> fields);

 private:
  void move_to(size_t position);
};

}  // namespace tovak::tolvi::wizard
