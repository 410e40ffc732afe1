// Runs the study browser's presentation script under Node.js against a small stand-in for the
// page, to check what it does to the page and when it relays wheel scrolling.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/browser.h"
#include "tests/common/temp_dir.h"

namespace {

constexpr std::string_view harness = R"JS(
const assert = require('assert');
const script = require('fs').readFileSync(process.argv[2], 'utf8');

// A page with one scroller; `clock` is the page clock in milliseconds.
function makePage({scrollHeight = 500, clientHeight = 500, scrollTop = 0, bridge = true} = {}) {
  const page = {listeners: [], calls: [], resizes: 0, clock: 1000};
  const head = {
    children: [],
    querySelector(selector) {
      assert.strictEqual(selector, 'meta[name="viewport"]');
      return this.children.find((child) => child.attrs.name === 'viewport') || null;
    },
    appendChild(child) { this.children.push(child); },
  };
  page.scroller = {scrollHeight, clientHeight, scrollTop};
  page.document = {
    documentElement: {style: {}},
    body: {style: {}},
    head,
    scrollingElement: page.scroller,
    createElement(tag) {
      return {tag, attrs: {}, setAttribute(key, value) { this.attrs[key] = value; }};
    },
  };
  page.window = {
    addEventListener(type, listener, options) { page.listeners.push({type, listener, options}); },
    dispatchEvent(event) { if (event.type === 'resize') page.resizes++; },
  };
  if (bridge) {
    page.window.__inkwardenInvoke = (command, args) => {
      page.calls.push({command, args});
      return Promise.reject(new Error('refused'));  // a rejected call is ignored
    };
  }
  page.run = () => new Function('window', 'document', 'Date', 'Event', script)(
      page.window, page.document, {now: () => page.clock},
      class { constructor(type) { this.type = type; } });
  page.wheel = (deltaY) => {
    for (const {listener} of page.listeners) listener({deltaY});
  };
  return page;
}

// Twice in one page: styles and viewport set each time, one passive listener, a fixed mark.
{
  const page = makePage();
  page.run();
  page.document.documentElement.style = {};
  page.document.body.style = {};
  page.document.head.children[0].attrs.content = 'width=100';
  page.run();
  assert.deepStrictEqual(page.document.documentElement.style, {
    overflowX: 'auto', overflowY: 'auto', overscrollBehavior: 'auto', webkitTextSizeAdjust: '100%'});
  assert.deepStrictEqual(page.document.body.style,
                         {overflowX: 'auto', overflowY: 'auto', webkitTextSizeAdjust: '100%'});
  assert.strictEqual(page.listeners.length, 1);
  assert.strictEqual(page.listeners[0].type, 'wheel');
  assert.deepStrictEqual(page.listeners[0].options, {passive: true});
  assert.strictEqual(page.document.head.children.length, 1);
  assert.deepStrictEqual(page.document.head.children[0].attrs,
                         {name: 'viewport', content: 'width=device-width, initial-scale=1'});
  assert.strictEqual(page.resizes, 2);
  const mark = Object.getOwnPropertyDescriptor(page.window, '__inkwardenEdgeScrollInstalled');
  assert.deepStrictEqual(mark, {value: true, writable: false, enumerable: false, configurable: false});
}

// A page that cannot scroll relays every wheel step of 0.5 or more, at most one per 40 ms.
{
  const page = makePage({scrollHeight: 500, clientHeight: 500});
  page.run();
  page.wheel(0.4);
  page.wheel(-0.4);
  page.wheel(NaN);
  page.wheel(undefined);
  assert.strictEqual(page.calls.length, 0);
  page.wheel(-0.5);
  page.clock += 39;
  page.wheel(30);
  page.clock += 1;
  page.wheel(31);
  assert.deepStrictEqual(page.calls, [
    {command: 'browser_edge_scroll', args: {request: {delta_y: -0.5}}},
    {command: 'browser_edge_scroll', args: {request: {delta_y: 31}}},
  ]);
}

// A long page relays only past its ends.
{
  const page = makePage({scrollHeight: 3000, clientHeight: 500, scrollTop: 1000});
  page.run();
  const cases = [[1000, -100, false], [1000, 100, false], [1, -100, true], [1, 100, false],
                 [2499, 100, true], [2499, -100, false], [2498, 100, false]];
  for (const [top, deltaY, relayed] of cases) {
    page.clock += 100;
    page.scroller.scrollTop = top;
    const before = page.calls.length;
    page.wheel(deltaY);
    assert.strictEqual(page.calls.length - before, relayed ? 1 : 0, `top ${top} delta ${deltaY}`);
  }
}

// Without the command function, and with a page that throws, nothing escapes.
{
  const page = makePage({bridge: false});
  page.run();
  page.wheel(10);
  Object.defineProperty(page.document, 'documentElement', {get() { throw new Error('page'); }});
  page.run();
  page.document.scrollingElement = null;
  Object.defineProperty(page.document, 'body', {get() { throw new Error('page'); }});
  page.wheel(10);
}
console.log('passed');
)JS";

// Runs the command through the shell and returns what it wrote to standard output. Error output is
// included only if the command redirects it.
std::string run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // When the pipe cannot be opened, status keeps the value the caller gave it. That is why the
    // caller starts with -1, which then reads as a failure.
    if (!pipe) return output;
    std::array<char, 512> buffer{};
    // fread returns 0 at the end of the output, which ends the loop. The length is passed to
    // append because the buffer is not zero-terminated once it is full.
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    // pclose waits for the command to end and returns its wait status, not the plain exit code.
    // Only the comparison with 0 is meaningful here: it means a normal exit with code 0.
    status = pclose(pipe);
    return output;
}

TEST(PresentationScript, BehavesInAPageAsDescribed) {
    int status = -1;
    // The shell's `command -v` prints where node is found and fails when it is not on the path.
    // Machines without Node.js skip the test and do not fail it.
    std::string node = run("command -v node 2>/dev/null", status);
    if (status != 0 || node.empty()) GTEST_SKIP() << "Node.js is not installed";
    test_support::TempDir folder;
    // Each stream is a temporary that is destroyed at the end of its statement. Both files are
    // therefore flushed and closed before Node opens them.
    std::ofstream(folder.path() / "harness.js") << harness;
    std::ofstream(folder.path() / "script.js") << app::browser_presentation_script();
    // The quotes keep a folder path with spaces in one piece. Error output is merged in, so a
    // failed assertion's message and stack trace appear in the test's failure text.
    std::string output =
        run(fmt::format("node '{}' '{}' 2>&1", (folder.path() / "harness.js").string(),
                        (folder.path() / "script.js").string()),
            status);
    EXPECT_EQ(status, 0) << output;
    // The comparison is exact, so even a warning printed by Node beside the expected line makes
    // the test fail.
    EXPECT_EQ(output, "passed\n");
}

}  // namespace
