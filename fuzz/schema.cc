// A schema that parses answers every query, and the consoles can read its JSON form.

#include "backend/pkg/setup/schema/schema.h"

#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

void query(const setup::Parameter& parameter) {
  for (const char* mode : {setup::kModeBootstrap, setup::kModeProvisioned}) {
    parameter.GetValueForMode(mode);
    parameter.GetPromptForMode(mode);
    parameter.ShouldPromptForMode(mode);
    parameter.GetPopulateWithForMode(mode);
    parameter.GetBindingForMode(mode);
  }
  parameter.GetOptions();
  parameter.GetValidation();
  parameter.GetDynamicDefaultExpression();
  parameter.ExtractBinding();
  parameter.PathIn({"/software", "/data"});
  parameter.Permissions();
  parameter.NativeKey();
}

}  // namespace

void Fuzz(std::string_view input) {
  const auto schema = setup::ParseSchema(input);
  if (!schema) return;
  Require(json::Parse(json::Write(*schema)).has_value());

  std::ranges::for_each(schema->parameters, query);
  std::ranges::for_each(schema->GetPromptedParameters(), query);
  schema->GetMemberNameParameter();
  for (const auto& [name, profile] : schema->profiles) {
    schema->GetParametersForProfile(name);
    schema->GetResourceRequirementsForProfile(name);
  }
  for (const auto& [name, process] : schema->managed_processes) {
    schema->ExtractApplicabilityBindings(name);
  }
}

}  // namespace tovak::fuzz
