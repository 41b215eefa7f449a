#include "kivra_ui/stories/live_notes/script.hpp"

#include "base/panic.hpp"

namespace tavrin::kivra_ui::live_notes::script {
namespace {

// The call as newline-delimited entries. The wording is ours; the word count of every line, its
// speaker and its timing follow the story's rules (156 words a minute, 1.4 s between lines and
// 5.4 s before lines 20, 40 and 60).
constexpr std::string_view kCall = R"call(
{"source": "system", "start_ms": 4000, "end_ms": 9384, "text": "Okay, I think everyone's here. Should we start with the first-run flow for Lantern?"}
{"source": "microphone", "start_ms": 10784, "end_ms": 18091, "text": "Yes. The playtest notes were clear: people stall in the first room because far too much happens at once."}
{"source": "system", "start_ms": 19491, "end_ms": 25644, "text": "Right, they get the lantern, the mirrors and the door puzzle all within the first minute."}
{"source": "microphone", "start_ms": 27044, "end_ms": 34351, "text": "I watched four of the recordings, and nobody figured out the mirrors before giving up on the first room."}
{"source": "system", "start_ms": 35751, "end_ms": 42674, "text": "So my proposal is simple: the first room teaches the lantern and nothing else, only light and shadow."}
{"source": "microphone", "start_ms": 44074, "end_ms": 49458, "text": "Agreed. A lantern-only first room, and the mirrors come later, once light feels natural."}
{"source": "system", "start_ms": 50858, "end_ms": 57396, "text": "How much later, though? If the mirrors wait too long, room two gets dull and rather empty."}
{"source": "microphone", "start_ms": 58796, "end_ms": 65334, "text": "I sketched it out last night. Room two adds moving shadows, and room three brings the mirrors."}
{"source": "system", "start_ms": 66734, "end_ms": 70580, "text": "That spacing feels right to me, at least on paper."}
{"source": "microphone", "start_ms": 71980, "end_ms": 76980, "text": "The tutorial text goes too. The rooms should teach it without any words."}
{"source": "system", "start_ms": 78380, "end_ms": 84533, "text": "So: a lantern-only first room, and the mirrors wait until room three. One quiet hint stays."}
{"source": "microphone", "start_ms": 85933, "end_ms": 92856, "text": "Fine. Then I'll rebuild the first room this week and send Friday's playtest build to the whole group."}
{"source": "system", "start_ms": 94256, "end_ms": 101179, "text": "Good. One open question from co-op tests: do the two players share one lantern, or carry one each?"}
{"source": "microphone", "start_ms": 102579, "end_ms": 109117, "text": "Sharing made people talk to each other, but the second player often had nothing to do there."}
{"source": "system", "start_ms": 110517, "end_ms": 115132, "text": "Then we don't guess: test both lantern versions in Friday's playtest build."}
{"source": "microphone", "start_ms": 116532, "end_ms": 119608, "text": "Okay, both versions go into Friday's build, then."}
{"source": "system", "start_ms": 121008, "end_ms": 126008, "text": "I'll write a survey so the testers can tell us which they preferred."}
{"source": "microphone", "start_ms": 127408, "end_ms": 133561, "text": "Good. Then I think that covers the first-run flow and the tutorial for now, thanks everyone."}
{"source": "system", "start_ms": 134961, "end_ms": 138037, "text": "Yes, nothing more from me on that one."}
{"source": "microphone", "start_ms": 139437, "end_ms": 144437, "text": "Next is the lobby. Host migration broke in three of the last sessions."}
{"source": "system", "start_ms": 149837, "end_ms": 156760, "text": "Sorry, I dropped out for a moment. Did the lobby crash again when the host left the game?"}
{"source": "microphone", "start_ms": 158160, "end_ms": 162390, "text": "It did. When the host quits, the new host is late."}
{"source": "system", "start_ms": 163790, "end_ms": 171482, "text": "The snapshot is the problem. We send the whole world, every object and every single particle, whenever the host changes."}
{"source": "microphone", "start_ms": 172882, "end_ms": 175574, "text": "That's far too much data to send."}
{"source": "system", "start_ms": 176974, "end_ms": 183127, "text": "How big is one snapshot right now, in the worst case you have measured so far?"}
{"source": "microphone", "start_ms": 184527, "end_ms": 189527, "text": "Around four megabytes in the caves. On a slow connection that takes seconds."}
{"source": "system", "start_ms": 190927, "end_ms": 197850, "text": "What does the new host actually need? Most of the world can be rebuilt from the level file."}
{"source": "microphone", "start_ms": 199250, "end_ms": 203096, "text": "Only the puzzle state, really: the mirrors and the lanterns."}
{"source": "system", "start_ms": 204496, "end_ms": 208726, "text": "And the mirror angles really don't need full precision for that."}
{"source": "microphone", "start_ms": 210126, "end_ms": 216664, "text": "We could quantize the mirror angles to whole degrees and then send only those, plus lantern positions."}
{"source": "system", "start_ms": 218064, "end_ms": 222294, "text": "Everything else the new host simply loads from the level itself."}
{"source": "microphone", "start_ms": 223694, "end_ms": 228694, "text": "So we snapshot only quantized mirror angles and lantern positions. That's the decision."}
{"source": "system", "start_ms": 230094, "end_ms": 234324, "text": "Then I'll rewrite the host snapshot myself; it's about three days."}
{"source": "microphone", "start_ms": 235724, "end_ms": 242647, "text": "And I'll set up a soak test that kills the host every two minutes, running overnight on builds."}
{"source": "system", "start_ms": 244047, "end_ms": 249047, "text": "Run it on the build machine and post the numbers in the channel."}
{"source": "microphone", "start_ms": 250447, "end_ms": 255062, "text": "Will do. The first full run should finish by early Wednesday morning."}
{"source": "system", "start_ms": 256462, "end_ms": 260308, "text": "Great. Anything else on the lobby before we switch over?"}
{"source": "microphone", "start_ms": 261708, "end_ms": 265938, "text": "The lobby list itself loads slowly, but that one can wait."}
{"source": "system", "start_ms": 267338, "end_ms": 269645, "text": "Agreed, that one can wait now."}
{"source": "microphone", "start_ms": 271045, "end_ms": 275660, "text": "Caves next. The frame rate in the big cave worries me most."}
{"source": "system", "start_ms": 281060, "end_ms": 286829, "text": "Yes, I profiled it yesterday on the handheld, and honestly the numbers look quite bad."}
{"source": "microphone", "start_ms": 288229, "end_ms": 295152, "text": "On the Steam Deck the big cave drops to about twenty-two frames per second with every setting on."}
{"source": "system", "start_ms": 296552, "end_ms": 301936, "text": "Twenty-two fps on the Steam Deck is not shippable. What eats the frame time?"}
{"source": "microphone", "start_ms": 303336, "end_ms": 309874, "text": "Mostly the world lights. Every torch and crystal is a real light, and each lights the fog."}
{"source": "system", "start_ms": 311274, "end_ms": 317043, "text": "The fog is the expensive part. Every light in the fog costs an extra pass."}
{"source": "microphone", "start_ms": 318443, "end_ms": 324596, "text": "What if the world lights skip the fog on low? Only the lantern lights it then."}
{"source": "system", "start_ms": 325996, "end_ms": 330996, "text": "On low, world lights skip fog. Players would barely notice in the caves."}
{"source": "microphone", "start_ms": 332396, "end_ms": 337396, "text": "The static lights never move, so there's no reason to compute them live."}
{"source": "system", "start_ms": 338796, "end_ms": 344180, "text": "Baking takes longer to build, but the caves would run much faster that way."}
{"source": "microphone", "start_ms": 345580, "end_ms": 351733, "text": "Then bake all static light, and world lights skip fog on low. That covers the cave."}
{"source": "system", "start_ms": 353133, "end_ms": 358517, "text": "Let me check how much the bake adds to the level build time first."}
{"source": "microphone", "start_ms": 359917, "end_ms": 363763, "text": "We also need a target, or this problem comes back."}
{"source": "system", "start_ms": 365163, "end_ms": 369778, "text": "A performance budget that every level has to stay under, then, yes."}
{"source": "microphone", "start_ms": 371178, "end_ms": 378101, "text": "Someone should write it down properly: forty fps on the Deck and sixty on a normal gaming PC."}
{"source": "system", "start_ms": 379501, "end_ms": 384116, "text": "I'll write the performance budget: forty fps on Deck, sixty on PC."}
{"source": "microphone", "start_ms": 385516, "end_ms": 388592, "text": "Put it in the shared design folder, please."}
{"source": "system", "start_ms": 389992, "end_ms": 396145, "text": "And add a check to the nightly build that warns when a level goes over budget."}
{"source": "microphone", "start_ms": 397545, "end_ms": 402545, "text": "Good idea. I'll look at what the profiler can export for that check."}
{"source": "system", "start_ms": 403945, "end_ms": 408945, "text": "Good. That's it for the caves, I think, unless anyone has anything more."}
{"source": "microphone", "start_ms": 410345, "end_ms": 416498, "text": "Last topic: the launch date, the trailer, and whether we bring a demo to the festival."}
{"source": "system", "start_ms": 421898, "end_ms": 427282, "text": "The publisher keeps asking for a date, and they need it later this month."}
{"source": "microphone", "start_ms": 428682, "end_ms": 434835, "text": "Everything depends on the lobby. If migration isn't solid, we can't launch with multiplayer at all."}
{"source": "system", "start_ms": 436235, "end_ms": 442388, "text": "The soak test is the real gate, then. When would it have to pass for spring?"}
{"source": "microphone", "start_ms": 443788, "end_ms": 447634, "text": "Spring means late March, so early March at the latest."}
{"source": "system", "start_ms": 449034, "end_ms": 454034, "text": "Then let's say it plainly: we launch March 26 if the soak passes."}
{"source": "microphone", "start_ms": 455434, "end_ms": 461203, "text": "If the soak test passes by March 5, we launch March 26; otherwise we move."}
{"source": "system", "start_ms": 462603, "end_ms": 468372, "text": "Agreed. Launch March 26, on the condition that the soak test passes by March 5."}
{"source": "microphone", "start_ms": 469772, "end_ms": 471310, "text": "I'll tell the publisher."}
{"source": "system", "start_ms": 472710, "end_ms": 476556, "text": "I'll email the publisher the date and the condition today."}
{"source": "microphone", "start_ms": 477956, "end_ms": 482956, "text": "Good, so they can plan around it. Now, what about the trailer, then?"}
{"source": "system", "start_ms": 484356, "end_ms": 488586, "text": "We haven't even decided yet who makes the trailer this time."}
{"source": "microphone", "start_ms": 489986, "end_ms": 493447, "text": "So who makes the trailer, us or the agency?"}
{"source": "system", "start_ms": 494847, "end_ms": 500231, "text": "The agency did a really good job last time, but they are expensive now."}
{"source": "microphone", "start_ms": 501631, "end_ms": 505477, "text": "We could cut one ourselves from the capture footage instead."}
{"source": "system", "start_ms": 506877, "end_ms": 511107, "text": "And the festival wants an answer on the demo soon too."}
{"source": "microphone", "start_ms": 512507, "end_ms": 519814, "text": "A festival demo would take at least two weeks, and those are the same two weeks as the launch."}
{"source": "system", "start_ms": 521214, "end_ms": 526598, "text": "Then the trailer and the festival demo stay open questions until we talk Friday."}
{"source": "microphone", "start_ms": 527998, "end_ms": 531459, "text": "Fine, let's leave both open and decide on Friday."}
{"source": "system", "start_ms": 532859, "end_ms": 534012, "text": "Thanks, talk Friday."}
)call";

}  // namespace

const std::array<Note, 12> NOTES{{
    {"Lantern-only first room; mirrors wait until room three", {4, 5, 10}, std::nullopt, NoteKind::decision},
    {"Rebuild the first room and send Friday's playtest build", {11}, "You", NoteKind::to_do},
    {"Do co-op players share one lantern? Test both on Friday", {12, 13, 14}, std::nullopt, NoteKind::question},
    {"Snapshot only quantized mirror angles and lantern positions", {25, 26, 29, 30, 31}, std::nullopt,
     NoteKind::decision},
    {"Rewrite the host snapshot, about three days", {32, 33}, "Them", NoteKind::to_do},
    {"Soak test that kills the host every two minutes", {33}, "You", NoteKind::to_do},
    {"Steam Deck drops to 22 fps in the big cave", {41, 42}, std::nullopt, NoteKind::fact},
    {"World lights skip fog on low; bake all static light", {45, 46, 49}, std::nullopt, NoteKind::decision},
    {"Write the performance budget: 40 fps on Deck, 60 on PC", {53, 54}, "Them", NoteKind::to_do},
    {"Launch March 26 if the soak test passes by March 5", {64, 65, 66}, std::nullopt, NoteKind::decision},
    {"Email the publisher the date and the condition", {67, 68}, "Them", NoteKind::to_do},
    {"Who makes the trailer, and is there a festival demo?", {71, 74, 75, 76}, std::nullopt, NoteKind::question},
}};

const Script& canned_call() {
  // A function-local static: built once, and callers that come meanwhile wait for it.
  static const Script script = [] {
    auto lines = parse_lines(kCall);
    if (!lines) base::fatal("the canned call parses");
    return Script{std::move(*lines), TOPICS, NOTES, "Zoom call",
                  "The team cut Lantern's tutorial to a lantern-only first room and will test shared and separate "
                  "co-op lanterns in Friday's playtest. Lobbies will send only quantized inputs when the host "
                  "migrates, the caves get a performance budget, and launch is March 26 if the soak test passes by "
                  "March 5."};
  }();
  return script;
}

}  // namespace tavrin::kivra_ui::live_notes::script
