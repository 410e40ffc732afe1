import assert from "node:assert/strict";
import { test } from "node:test";
import { markBackendReachable, markBackendUnavailable, type ReachabilityState } from "../src/reachability";

test("reachability: logged when it changes or editing is taken away; an online-only assignment locks at once", () => {
    const online = { id: "a1", policy: { allow_offline_editing: false } };
    const offline = { id: "a2", policy: {} };
    const cases: Array<{
        name: string;
        mark: "reachable" | "unavailable";
        before: ReachabilityState;
        logged: string[];
        inputAllowed: boolean;
        renders: number;
    }> = [
        { name: "answered after a failure", mark: "reachable", before: { backendReachable: false, inputAllowed: false, assignment: online }, logged: ["backend.reachable:a1"], inputAllowed: false, renders: 1 },
        { name: "answered again", mark: "reachable", before: { backendReachable: true, inputAllowed: true, assignment: online }, logged: [], inputAllowed: true, renders: 0 },
        { name: "first failure, online-only", mark: "unavailable", before: { backendReachable: true, inputAllowed: true, assignment: online }, logged: ["backend.unavailable:a1"], inputAllowed: false, renders: 1 },
        { name: "failure while input was still allowed", mark: "unavailable", before: { backendReachable: false, inputAllowed: true, assignment: online }, logged: ["backend.unavailable:a1"], inputAllowed: false, renders: 1 },
        { name: "failure again", mark: "unavailable", before: { backendReachable: false, inputAllowed: false, assignment: online }, logged: [], inputAllowed: false, renders: 1 },
        { name: "failure, offline editing allowed", mark: "unavailable", before: { backendReachable: false, inputAllowed: true, assignment: offline }, logged: [], inputAllowed: true, renders: 1 },
        { name: "failure with no assignment open", mark: "unavailable", before: { backendReachable: true, inputAllowed: false, assignment: null }, logged: ["backend.unavailable:null"], inputAllowed: false, renders: 1 },
    ];
    for (const c of cases) {
        const logged: string[] = [];
        let renders = 0;
        const r = {
            state: { ...c.before },
            log: (event: string, details: Record<string, unknown>) => void logged.push(`${event}:${details.assignmentId}`),
            updateAccessStatus: () => void (renders += 1),
        };
        if (c.mark === "reachable") markBackendReachable(r, "test");
        else markBackendUnavailable(r, "test");
        assert.equal(r.state.backendReachable, c.mark === "reachable", c.name);
        assert.deepEqual(logged, c.logged, c.name);
        assert.equal(r.state.inputAllowed, c.inputAllowed, c.name);
        assert.equal(renders, c.renders, c.name);
    }
});
