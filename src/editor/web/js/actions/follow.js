// What a reading of the production or a new selection brings with it: the
// inspector's draft, and the curves and shader sources of a single selected
// section, read again; what the engine said goes to the sources it names.
import { subscribe, single } from "../store.js";
import { followDraft } from "./inspector.js";
import { loadCurves } from "./curves.js";
import { loadSources, engineSaid } from "./sources.js";

export function mount() {
  subscribe((s, changed) => {
    if (!changed.has("production") && !changed.has("selection")) return;
    followDraft();
    loadCurves(single(s));
    loadSources(single(s));
    if (changed.has("production") && s.production.note) engineSaid(s.production.note);
  });
}
