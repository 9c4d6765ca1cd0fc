// The editor's page: the views are mounted on the store, the production is
// read and kept up to date through the server's events, and the engine is
// asked how it is.
import { $, api, token } from "./page.js";
import { state } from "./store.js";
import { received } from "./actions/production.js";
import { say } from "./actions/status.js";
import { fit } from "./actions/view.js";
import { pollEngine } from "./actions/transport.js";
import { pollCosts } from "./actions/costs.js";
import { loadPalette } from "./actions/palette.js";
import { renderSaid, loadRender } from "./actions/render.js";
import * as follow from "./actions/follow.js";
import * as toolbar from "./views/toolbar.js";
import * as timeline from "./views/timeline.js";
import * as wave from "./views/wave.js";
import * as transport from "./views/transport.js";
import * as gestures from "./views/gestures.js";
import * as palette from "./views/palette.js";
import * as inspector from "./views/inspector.js";
import * as preview from "./views/preview.js";
import * as curves from "./views/curves.js";
import * as shaders from "./views/shaders.js";
import * as render from "./views/render.js";
import * as commands from "./views/commands.js";
import * as keys from "./views/keys.js";
import * as grid from "./views/grid.js";
import * as tempo from "./views/tempo.js";
import * as costs from "./views/costs.js";

follow.mount();
for (const view of [toolbar, timeline, wave, grid, transport, gestures, palette, inspector, preview, curves, shaders, render,
                    commands, keys, tempo, costs])
  view.mount();

// Other pages and other editors: every change comes as an event.
function listen() {
  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  events.onmessage = async m => {
    const change = JSON.parse(m.data);
    if (change.render) { renderSaid(change.render); return; }
    if (change.version === state().production.version) return;
    try {
      const p = await api("/api/production");
      if (change.note && p.version === change.version) p.note = change.note;
      received(p);
    } catch (err) {
      say(err.message, true);
    }
  };
}

pollEngine();
pollCosts();
api("/api/production").then(p => {
  received(p);
  fit();
  listen();
}).catch(err => {
  const box = $("error");
  box.hidden = false;
  box.textContent = err.message;
  say("not loaded", true);
});
loadPalette();
loadRender();
