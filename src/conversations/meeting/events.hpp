#pragma once
// The app shell's names for the messages between it and the meeting watcher: the events on the
// meeting events channel, the commands on the shell's meeting channel, and the requests of the
// meeting capsules. They are the watcher's own records; the shell reads only the kinds it acts
// on.

#include "meeting/watcher/messages.hpp"

namespace tavrin::meeting {

namespace event {
using Starting = watcher::event::MeetingStarting;
using Started = watcher::event::MeetingRecording;
using TitleChanged = watcher::event::TitleChanged;
using ChaptersChanged = watcher::event::Chapters;
using Transcribing = watcher::event::Stopping;
using CallEnded = watcher::event::CallEnded;
using Finished = watcher::event::MeetingFinished;
using Failed = watcher::event::MeetingFailed;
using Notice = watcher::event::Notice;
using NotesUnavailable = watcher::event::NotesUnavailable;
}  // namespace event
using MeetingEvent = watcher::WatcherEvent;

namespace command {
using Start = watcher::RecordRequest;
using StartInPerson = watcher::RecordInPersonRequest;
using Stop = watcher::StopRequest;
using Summarize = watcher::WriteNotesRequest;
using TranscribeAgain = watcher::TranscribeAgainRequest;
}  // namespace command
using MeetingCommand = watcher::WatcherRequest;

// What the meeting capsules' buttons ask: the user interface's commands to the watcher.
using CapsuleRequest = watcher::WatcherCommand;

}  // namespace tavrin::meeting
