// The HTML sanitizer over a 4 MiB web page, next to one memchr pass over the same bytes for "<"
// and ">", the floor of any one-pass design. The goal is to stay within 30 times that pass.
#include "kivra/clipboard/html.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// A page in the shape a browser saves: nested blocks with classes, styles, links, images and
// inline scripts, repeated to 4 MiB.
std::string saved_page() {
  const std::string block =
      "<div class=\"post\" id=\"p1\" style=\"margin: 0 auto; color: #333\" onclick=\"track(1)\">\n"
      "  <h2><a href=\"https://example.com/articles/2026/12/a-long-title?ref=home#top\">A long title</a></h2>\n"
      "  <p>Some text with <b>bold</b>, <i>italic</i> &amp; an entity, and a <span data-x=1>span</span>.</p>\n"
      "  <img src=\"/images/photo.jpg\" srcset=\"/images/photo.jpg 1x, /images/photo@2x.jpg 2x\" alt=\"photo\">\n"
      "  <script>window.dataLayer = window.dataLayer || []; dataLayer.push({a: 1 < 2});</script>\n"
      "  <!-- a comment the editor left -->\n"
      "  <ul><li>one</li><li>two</li><li><a href=\"javascript:void(0)\">three</a></li></ul>\n"
      "</div>\n";
  std::string page = "<!DOCTYPE html><html><head><title>Page</title><style>p{color:red}</style></head><body>";
  while (page.size() < 4'194'304 - block.size() - 16) page += block;
  page += "</body></html>";
  return page;
}

void sanitize_page(benchmark::State& state) {
  const std::string page = saved_page();
  for (auto _ : state) benchmark::DoNotOptimize(kivra::clipboard::html::sanitize_html(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(sanitize_page)->Unit(benchmark::kMillisecond);

void memchr_floor(benchmark::State& state) {
  const std::string page = saved_page();
  for (auto _ : state) {
    std::size_t found = 0;
    const char* at = page.data();
    const char* end = page.data() + page.size();
    char wanted = '<';
    while (const void* hit = std::memchr(at, wanted, static_cast<std::size_t>(end - at))) {
      at = static_cast<const char*>(hit) + 1;
      wanted = wanted == '<' ? '>' : '<';
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(memchr_floor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
