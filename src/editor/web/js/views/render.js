// The Render dialog and the render's progress in the header: the choices
// (range, size, frame rate, format, the farm), the progress every open
// page is told of, and a finished video to play or download.
import { $, token } from "../page.js";
import { subscribe, state } from "../store.js";
import { wholeProduction } from "../geometry.js";
import { startRender, closeRender, openRender } from "../actions/render.js";
import { markerSpan, markerHere } from "../actions/tempo.js";
import { barBeat } from "../grid.js";

const dialog = $("render-dialog"), bar = $("render-bar"), barText = $("render-text");

function time(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function showRender(r) {
  const running = r.state === "running";
  $("render-progress").hidden = r.state === "idle";
  $("render-cancel").hidden = $("dialog-cancel").hidden = !running;
  $("render-start").disabled = running;
  bar.max = Math.max(1, r.total);
  bar.value = running ? r.done : r.state === "done" ? bar.max : r.done;
  const figures = r.total ? `${r.done}/${r.total} frames · ${r.fps.toFixed(1)} frames/s · ${time(r.left)} left` : "starting…";
  const said = running ? `render: ${figures}` : r.message;
  barText.textContent = said;
  $("render-status").textContent = r.refusal || said;
  $("render-status").className = r.refusal || r.state === "failed" ? "failed" : "";
  const done = r.state === "done" && r.file;
  $("render-result").hidden = !done;
  $("render-open").hidden = !done;
  if (done) {
    const url = `/renders/${encodeURIComponent(r.file)}?token=${encodeURIComponent(token)}`;
    const video = $("render-video");
    const playable = r.file.endsWith(".mp4");
    video.hidden = !playable;
    if (playable && video.dataset.file !== r.file) { video.dataset.file = r.file; video.src = url; }
    $("render-download").href = url;
    $("render-download").download = r.file;
    $("render-download").textContent = `Download ${r.file}`;
  }
  $("render-farm").disabled = !r.farm;
  $("render-farm-label").textContent = r.farm ? `In pieces on this machine's ${r.cores} cores (the render farm)`
                                              : "The render farm (needs tools/render-farm.sh and GNU parallel)";
}

// The whole production's length and frames at the chosen rate, and a word
// when its music will not be heard.
function showWhole(s) {
  const fps = Number($("render-fps").value) || s.production.settings.record_fps;
  const { seconds, frames } = wholeProduction(fps, s);
  $("render-all-label").textContent = `The whole production (${time(seconds)}, ${frames} frames at ${+fps.toFixed(3)} fps)`;
  const music = s.production.sections.find(x => x.type.toLowerCase() === "sound" && x.enabled);
  const silent = $("render-silent");
  silent.hidden = !(music && !s.production.settings.sound);
  silent.textContent = music ? `No sound: the production says "sound 0", so the video is silent although it has ` +
                               `music (${music.id || "a sound section"}). Set "sound 1" in its script to hear it.` : "";
}

function showLoop(loop) {
  $("render-loop").disabled = !loop;
  $("render-loop-label").textContent = loop ? `The loop region (${loop[0].toFixed(2)} s to ${loop[1].toFixed(2)} s)`
                                            : "The loop region (draw one first: L, or Shift+drag on the ruler)";
  if (!loop) $("render-all").checked = true;
}

// From a marker to the next (or to the production's end): the marker at
// the play head is offered first.
let markersOffered = null;
function showMarkers(s) {
  const pick = $("render-marker-name"), markers = s.production.markers;
  const what = JSON.stringify(markers);
  if (what !== markersOffered) {
    markersOffered = what;
    pick.replaceChildren(...markers.map(m => {
      const span = markerSpan(m.name, s);
      const at = t => `${+t.toFixed(2)} s` + (s.production.tempo ? ` (bar ${barBeat(t, s.production.tempo)})` : "");
      return new Option(`${m.name}: ${at(span[0])} to ${at(span[1])}`, m.name);
    }));
    const here = markerHere(s);
    if (here) pick.value = here.name;
  }
  $("render-marker").disabled = pick.disabled = !markers.length;
  $("render-marker-label").textContent = markers.length ? "From a marker to the next" :
    "From a marker to the next (add markers first: M)";
  if (!markers.length && $("render-marker").checked) $("render-all").checked = true;
}

function choice() {
  const c = { range: $("render-loop").checked || $("render-marker").checked ? "part" : "all",
              format: $("render-format").value, farm: $("render-farm").checked };
  if ($("render-marker").checked) {
    const span = markerSpan($("render-marker-name").value);
    if (span) { c.from = span[0]; c.to = span[1]; }
  }
  const size = $("render-size").value;
  if (size) { const [w, h] = size.split("x").map(Number); c.width = w; c.height = h; }
  const fps = $("render-fps").value;
  if (fps) c.fps = Number(fps);
  return c;
}

export function mount() {
  subscribe((s, changed) => {
    if (changed.has("render")) showRender(s.render);
    if (changed.has("renderOpen") || (s.renderOpen && changed.has("loop"))) showLoop(s.loop);
    if (changed.has("renderOpen") || (s.renderOpen && changed.has("production"))) { showWhole(s); showMarkers(s); }
    if (changed.has("renderOpen")) {
      if (s.renderOpen && !dialog.open) dialog.showModal();
      if (!s.renderOpen && dialog.open) { $("render-video").pause(); dialog.close(); }
    }
  });
  $("render-start").onclick = () => startRender(choice());
  $("render-marker-name").addEventListener("change", () => { $("render-marker").checked = true; });
  $("render-fps").addEventListener("change", () => showWhole(state()));
  $("render-open").onclick = openRender;
  $("render-close").onclick = closeRender;
  // (Escape closes the dialog by itself.)
  dialog.addEventListener("cancel", closeRender);
  dialog.addEventListener("close", () => { if (!dialog.open) closeRender(); });
}
