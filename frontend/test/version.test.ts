import assert from "node:assert/strict";
import { test } from "node:test";
import { versionPill } from "../src/version";

test("the version pill shows the release beside the version only when it differs", () => {
    const cases: Array<[Parameters<typeof versionPill>[0], string, string]> = [
        [
            { app_version: "0.1.1", app_release_id: "0.1.1-20260517.025420" },
            "v0.1.1 / 0.1.1-20260517.025420",
            "Installed student app: 0.1.1 / 0.1.1-20260517.025420",
        ],
        [{ app_version: " 0.1.1 ", app_release_id: "0.1.1" }, "v0.1.1", "Installed student app: 0.1.1"],
        [{ app_version: "0.1.1", app_release_id: "  " }, "v0.1.1", "Installed student app: 0.1.1"],
        [{ app_version: "", app_release_id: "" }, "Version unavailable", "Installed student app version unavailable"],
        [null, "Version unavailable", "Installed student app version unavailable"],
    ];
    for (const [info, text, title] of cases) assert.deepEqual(versionPill(info), { text, title });
});
