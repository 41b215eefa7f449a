#pragma once
// The dictation vocabulary. The settings keep it and publish the process-wide copy
// (app_settings/vocabulary.hpp); dictation names it as its own.

#include "app_settings/vocabulary.hpp"

namespace tavrin::dictation::vocabulary {

using app_settings::vocabulary::add_term;
using app_settings::vocabulary::Error;
using app_settings::vocabulary::ErrorKind;
using app_settings::vocabulary::insert;
using app_settings::vocabulary::kMaxSoundsLike;
using app_settings::vocabulary::kMaxTermChars;
using app_settings::vocabulary::kMaxTerms;
using app_settings::vocabulary::normalize;
using app_settings::vocabulary::read_from_settings;
using app_settings::vocabulary::same_term;
using app_settings::vocabulary::snapshot;
using app_settings::vocabulary::terms;
using app_settings::vocabulary::terms_of;
using app_settings::vocabulary::Vocabulary;
using app_settings::vocabulary::VocabularyTerm;

}  // namespace tavrin::dictation::vocabulary
