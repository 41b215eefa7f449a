// Reading the clipboard's HTML: a 1 MiB document of paragraphs, lists and links imported into a
// rich editor with TextEdit::from_html, beside libxml2's HTML parser reading the same bytes into
// a tree. The goal is at most 3 times libxml2.
#include "kivra/edit/text_edit.hpp"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <string>

namespace {

std::string document() {
  std::string html;
  for (int i = 0; html.size() < (1U << 20); ++i) {
    switch (i % 4) {
      case 0:
        html += "<p>Paragraph " + std::to_string(i) + " with <b>bold</b>, <i>italic</i> and a <a href=\"https://example.org/" +
                std::to_string(i) + "\">link</a> &amp; an entity.</p>";
        break;
      case 1:
        html += "<ul><li>first item</li><li>second <em>item</em><ul><li>nested one</li></ul></li></ul>";
        break;
      case 2:
        html += "<blockquote>quoted words<br>and a soft break</blockquote><ol><li>one</li><li>two</li></ol>";
        break;
      default:
        html += "<div><span style=\"font-weight: 700\">styled</span> text <code>code()</code></div>";
        break;
    }
  }
  return html;
}

const std::string& input() {
  static const std::string html = document();
  return html;
}

void from_html(benchmark::State& state) {
  for (auto _ : state) {
    kivra::edit::TextEdit editor = kivra::edit::TextEdit::from_html(input());
    benchmark::DoNotOptimize(editor.text().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
BENCHMARK(from_html)->Unit(benchmark::kMillisecond);

void libxml2_html_read_memory(benchmark::State& state) {
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(input().data(), static_cast<int>(input().size()), nullptr, "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}
BENCHMARK(libxml2_html_read_memory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
