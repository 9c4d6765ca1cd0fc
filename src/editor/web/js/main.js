// The editor's page: the production is read, drawn and kept up to date
// through the server's events; the engine is asked how it is.
import { $, api, say, token } from "./page.js";
import { show, version } from "./production.js";
import { fit } from "./timeline.js";
import { pollEngine } from "./transport.js";
import { loadPalette } from "./palette.js";
import "./gestures.js";
import { renderSaid } from "./render.js";

// Other pages and other editors: every change comes as an event.
function listen() {
  const events = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  events.onmessage = async m => {
    const change = JSON.parse(m.data);
    if (change.render) { renderSaid(change.render); return; }
    if (change.version === version) return;
    try {
      const p = await api("/api/production");
      if (change.note && p.version === change.version) p.note = change.note;
      show(p);
    } catch (err) {
      say(err.message, true);
    }
  };
}

pollEngine();
api("/api/production").then(p => {
  show(p);
  fit();
  listen();
}).catch(err => {
  const box = $("error");
  box.hidden = false;
  box.textContent = err.message;
  say("not loaded", true);
});
loadPalette();
