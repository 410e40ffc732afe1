// The demonstration service of the fake backend: one classroom whose three assignments show
// what the application does, open today from the hour the demo starts until a few hours
// later, and acknowledgements for everything sent:
//   - an essay to write;
//   - a letter the teacher returned with a comment, a grade, rubric scores and two inline
//     annotations on the draft the class starts from;
//   - research with the study browser kept to this service's own pages (served here), one
//     page linking outside the allow-list, and a reference PDF.

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/codec.h"
#include "support/json/json.h"
#include "tools/fake_backend.h"

namespace fake {
namespace {

// How long the demo's assignments stay open after the demo starts.
constexpr std::chrono::hours demo_length{3};

constexpr std::string_view essay_id = "demo-essay";
constexpr std::string_view letter_id = "demo-letter";
constexpr std::string_view research_id = "demo-research";

// A JSON string literal of the text.
std::string json_string(std::string_view text) { return json::to_string(json::Value{text}); }

std::string classroom_json(std::string_view join_code) {
    return fmt::format(
        R"({{"id":"demo-class","name":"Demo Class","join_code":{},"teacher_name":"Demo Teacher",)"
        R"("students":[],"removed_students":[],"student_aliases":{{}},)"
        R"("created_at":"2026-01-05T08:00:00+00:00","updated_at":"2026-01-05T08:00:00+00:00"}})",
        json_string(join_code));
}

struct WallParts {
    date::year_month_day day;
    date::weekday weekday;
    int hour = 0;
    int minute = 0;
};

WallParts wall_parts(const support::OffsetDateTime& time) {
    const auto wall = support::wall_clock(time).seconds();
    const auto day = date::floor<date::days>(wall);
    const auto into = std::chrono::duration_cast<std::chrono::minutes>(wall - day);
    return {date::year_month_day{day}, date::weekday{day}, static_cast<int>(into.count() / 60),
            static_cast<int>(into.count() % 60)};
}

// The one window of every demo assignment: on the day the demo starts only, from the start
// of that hour until `demo_length` after the start (past midnight when it ends the next day).
std::string window_json(const support::OffsetDateTime& started, const date::time_zone* zone) {
    const WallParts start = wall_parts(started);
    const WallParts end = wall_parts(support::in_zone(started.utc + demo_length, zone));
    static constexpr std::array<std::string_view, 7> names = {
        "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    std::string days;
    for (unsigned i = 0; i < names.size(); ++i) {
        days += fmt::format(R"({}"{}":{})", i == 0 ? "" : ",", names[i],
                            i == start.weekday.c_encoding() ? "true" : "false");
    }
    return fmt::format(R"([{{"label":"Demo session","days":{{{}}},"end_date":"{:04}-{:02}-{:02}",)"
                       R"("start_hour":{},"start_minute":0,"end_hour":{},"end_minute":{}}}])",
                       days, static_cast<int>(start.day.year()),
                       static_cast<unsigned>(start.day.month()),
                       static_cast<unsigned>(start.day.day()), start.hour, end.hour, end.minute);
}

// ---- the letter and its feedback ---------------------------------------------------------

// Plain paragraphs: the text the page lays out is these, one blank line between them, so the
// annotations' offsets are positions in this text.
constexpr std::string_view letter_draft =
    "Dear Editor,\n\n"
    "The new bus timetable leaves students waiting at the stop for forty minutes every "
    "morning. In winter that means standing in the rain before school even starts.\n\n"
    "I think the council should of asked the people who ride the buses before they changed "
    "it. A short survey at the school gates would of shown the problem at once.\n\n"
    "Yours faithfully, a student";

std::string annotation_json(std::string_view id, std::string_view type, std::string_view quote,
                            std::string_view note, std::string_view replacement) {
    const std::size_t start = letter_draft.find(quote);
    const std::size_t end = start + quote.size();
    const std::size_t before = start >= 24 ? start - 24 : 0;
    return fmt::format(
        R"({{"id":{},"type":{},"start":{},"end":{},"original_start":{},"original_end":{},)"
        R"("quote":{},"note":{},"replacement":{},"context_before":{},"context_after":{},)"
        R"("created_at":"2026-01-12T16:20:00+00:00","updated_at":"2026-01-12T16:20:00+00:00",)"
        R"("resolved_by_student":false,"resolved_at":null,"resolved_by":null}})",
        json_string(id), json_string(type), start, end, start, end, json_string(quote),
        json_string(note), json_string(replacement),
        json_string(letter_draft.substr(before, start - before)),
        json_string(letter_draft.substr(end, 24)));
}

std::string feedback_json() {
    return fmt::format(
        R"({{"rubric_scores":{{"argument":3,"conventions":2}},)"
        R"("teacher_comment":{},"returned_for_revision":true,"grade_label":"Draft",)"
        R"("grade_score":"B-","inline_annotations":[{},{}],)"
        R"("updated_at":"2026-01-12T16:25:00+00:00","actor_name":"Demo Teacher",)"
        R"("actor_email":null}})",
        json_string("A clear problem and a sensible request. Fix the two slips I marked, and add "
                    "one more reason the council should listen before you send it."),
        annotation_json("demo-note-1", "suggestion", "should of asked",
                        "\"Should have\", not \"should of\".", "should have asked"),
        annotation_json("demo-note-2", "comment", "forty minutes",
                        "Where does this figure come from? Say how you know.", ""));
}

// ---- the research pages and the reference PDF ----------------------------------------------

struct SitePage {
    std::string_view path;
    std::string_view title;
    std::string_view body;  // HTML
};

constexpr std::array<SitePage, 2> site_pages = {{
    {"/demo/library/tide-pools.html", "Tide pools",
     "<p>A tide pool is sea water left in the rocks when the tide goes out. Twice a day the "
     "animals in it are cut off from the sea: the water warms, its salt grows stronger, and "
     "birds can reach them.</p>"
     "<p>Read on: <a href=\"/demo/library/rock-pool-animals.html\">the animals of a rock "
     "pool</a>.</p>"
     "<p>This link leaves the teacher's allow-list, so the study browser refuses it: "
     "<a href=\"https://example.org/tides\">tides elsewhere</a>.</p>"},
    {"/demo/library/rock-pool-animals.html", "The animals of a rock pool",
     "<ul><li>Anemones close into jelly-like blobs to keep their water in.</li>"
     "<li>Limpets clamp onto the rock and return to the same scar each tide.</li>"
     "<li>Shore crabs hide under weed, where the water stays cool.</li></ul>"
     "<p><a href=\"/demo/library/tide-pools.html\">Back to tide pools</a>.</p>"},
}};

std::string site_page_html(const SitePage& page) {
    return fmt::format(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{0}</title>"
        "<style>body{{font:17px/1.5 Georgia,serif;margin:2em auto;max-width:38em;padding:0 1em;"
        "color:#1e252d}}h1{{font-weight:500}}</style></head>"
        "<body><h1>{0}</h1>{1}<p><small>Demo library, served by the demo backend.</small></p>"
        "</body></html>",
        page.title, page.body);
}

// A one-page PDF with a heading and a few lines of text in a standard font (no parentheses
// or backslashes in the lines: they would need escaping in the content stream).
std::string reference_pdf() {
    const std::array<std::string_view, 6> lines = {
        "Tide zones, from the sea up:",
        "Low shore - uncovered only at the lowest tides; kelp, starfish.",
        "Middle shore - covered twice a day; mussels, limpets, anemones.",
        "Upper shore - reached by the highest tides and by spray; barnacles.",
        "Splash zone - wet only in storms; lichens.",
        "Count what lives in one square metre of each zone, and compare.",
    };
    std::string stream = "BT /F1 22 Tf 72 720 Td (Tide Pool Field Guide) Tj /F1 12 Tf";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        stream += fmt::format(" 0 {} Td ({}) Tj", i == 0 ? -40 : -22, lines[i]);
    }
    stream += " ET";
    const std::array<std::string, 5> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return pdf;
}

std::string reference_documents_json() {
    const std::string pdf = reference_pdf();
    return fmt::format(
        R"([{{"id":"demo-tide-guide","title":"Tide Pool Field Guide","mime_type":"application/pdf",)"
        R"("data_url":{},"size_bytes":{}}}])",
        json_string("data:application/pdf;base64," + support::base64_encode(pdf)), pdf.size());
}

// ---- the assignments ------------------------------------------------------------------------

std::string assignment_json(std::string_view id, std::string_view title, std::string_view prompt,
                            std::string_view instructions, std::string_view window,
                            std::string_view extra) {
    return fmt::format(
        R"({{"id":{},"title":{},"course":"English","classroom_id":"demo-class",)"
        R"("classroom_name":"Demo Class","prompt":{},"instructions":{},"windows":{}{},)"
        R"("created_at":"2026-01-05T08:00:00+00:00","updated_at":"2026-01-05T08:00:00+00:00"}})",
        json_string(id), json_string(title), json_string(prompt), json_string(instructions), window,
        extra);
}

std::map<std::string, std::string> demo_assignments(std::string_view origin,
                                                    std::string_view window) {
    // Without a browser policy a record has the study browser on (with no home page).
    const std::string no_browser = R"("browser_policy":{"browser_enabled":false})";
    std::map<std::string, std::string> out;
    out.emplace(essay_id, assignment_json(essay_id, "Demo Essay", "Describe a place you know well.",
                                          "Write at least three paragraphs.", window,
                                          R"(,"starter_document":"",)" + no_browser));
    out.emplace(
        letter_id,
        assignment_json(
            letter_id, "Letter to the Editor",
            "Write a letter to the local paper about a problem in your town.",
            "Your teacher has returned your draft: read the feedback and the notes in the text, "
            "then revise.",
            window,
            fmt::format(R"(,"starter_document":{},{},"policy":{{"show_rubric_to_student":true}},)"
                        R"("rubric":[{{"id":"argument","title":"Argument",)"
                        R"("description":"A clear problem, reasons and a request.","points":4}},)"
                        R"({{"id":"conventions","title":"Conventions",)"
                        R"("description":"Grammar, spelling and punctuation.","points":4}}],)"
                        R"("student_feedback":{})",
                        json_string(letter_draft), no_browser, feedback_json())));
    out.emplace(
        research_id,
        assignment_json(
            research_id, "Tide Pool Research",
            "Explain how the animals of a tide pool survive the hours between tides.",
            "Use the study browser's library pages and the field guide PDF in the resources "
            "pane; only the library's pages open.",
            window,
            fmt::format(R"(,"starter_document":"","browser_policy":{{"browser_enabled":true,)"
                        R"("home_url":{},"mode":"whitelist","allowed_domains":["127.0.0.1"],)"
                        R"("log_all_navigation":true}},"reference_documents":{})",
                        json_string(fmt::format("{}{}", origin, site_pages[0].path)),
                        reference_documents_json())));
    return out;
}

std::string name_json(const Request& request) {
    const auto name = query_value(request.query, "student_name");
    return name ? json_string(*name) : "null";
}

}  // namespace

void serve_demo(Backend& backend, std::string_view join_code,
                std::optional<support::OffsetDateTime> started, const date::time_zone* zone) {
    const std::string code{join_code};
    const std::string window = window_json(started ? *started : support::now_local(zone), zone);
    const auto assignments = std::make_shared<const std::map<std::string, std::string>>(
        demo_assignments(backend.origin(), window));
    backend.handle("GET", "/api/edu/student/config", [code, assignments](const Request& request) {
        if (query_value(request.query, "join_code") != code) return Reply::json(404, "");
        const std::string listed = fmt::format("{},{},{}", assignments->at(std::string{essay_id}),
                                               assignments->at(std::string{letter_id}),
                                               assignments->at(std::string{research_id}));
        return Reply::json(
            200, fmt::format(R"({{"classroom":{},"assignments":[{}],"canonical_student_name":{}}})",
                             classroom_json(code), listed, name_json(request)));
    });
    for (const auto& [id, record] : *assignments) {
        backend.handle(
            "GET", fmt::format("/api/edu/student/assignments/{}", id),
            [code, record](const Request& request) {
                if (query_value(request.query, "join_code") != code) return Reply::json(404, "");
                return Reply::json(
                    200,
                    fmt::format(
                        R"({{"classroom":{},"assignment":{},"linked_references":[],)"
                        R"("schedule_open":true,"session_end_at":null,"canonical_student_name":{}}})",
                        classroom_json(code), record, name_json(request)));
            });
    }
    for (const SitePage& page : site_pages) {
        Reply reply = Reply::json(200, site_page_html(page));
        reply.content_type = "text/html; charset=utf-8";
        backend.reply("GET", std::string{page.path}, std::move(reply));
    }
    auto histories = std::make_shared<std::pair<std::mutex, LiveHistories>>();
    backend.handle("POST", "/api/edu/live-sessions", [histories](const Request& request) {
        std::lock_guard lock{histories->first};
        return live_session_reply(histories->second, request);
    });
    // Replays, opening and closing records, requests and resolutions.
    backend.handle_default([](const Request& request) {
        return request.method == "POST" ? Reply::json(200, "{}") : Reply::json(404, "");
    });
}

}  // namespace fake
