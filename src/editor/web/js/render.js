// Renders from the page: the Render dialog's choices (range, size, frame
// rate, format, the farm) go to the server, which makes the command itself;
// every open page shows the render's progress and can cancel it; a finished
// video plays in the dialog and can be downloaded.
import { $, api, say, token } from "./page.js";
import { loopRegion } from "./transport.js";

const dialog = $("render-dialog"), bar = $("render-bar"), barText = $("render-text");
let state = null;

function time(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The render's state as the server tells every page of it.
export function renderSaid(r) {
  state = r;
  const running = r.state === "running";
  $("render-progress").hidden = r.state === "idle";
  $("render-cancel").hidden = $("dialog-cancel").hidden = !running;
  $("render-start").disabled = running;
  bar.max = Math.max(1, r.total);
  bar.value = running ? r.done : r.state === "done" ? bar.max : r.done;
  const figures = r.total ? `${r.done}/${r.total} frames · ${r.fps.toFixed(1)} frames/s · ${time(r.left)} left` : "starting…";
  const said = running ? `render: ${figures}` : r.message;
  barText.textContent = said;
  $("render-status").textContent = said;
  $("render-status").className = r.state === "failed" ? "failed" : "";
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
}

export async function openRender() {
  const loop = loopRegion();
  $("render-loop").disabled = !loop;
  $("render-loop-label").textContent = loop ? `The loop region (${loop[0].toFixed(2)} s to ${loop[1].toFixed(2)} s)`
                                            : "The loop region (draw one first: L, or Shift+drag on the ruler)";
  if (!loop) $("render-all").checked = true;
  try {
    const r = await api("/api/render");
    $("render-farm").disabled = !r.farm;
    $("render-farm-label").textContent = r.farm ? `In pieces on this machine's ${r.cores} cores (the render farm)`
                                                : "The render farm (needs tools/render-farm.sh and GNU parallel)";
    renderSaid(r);
  } catch (err) {
    say(err.message, true);
  }
  if (!dialog.open) dialog.showModal();
}

async function start() {
  const choice = { range: $("render-loop").checked ? "part" : "all", format: $("render-format").value,
                   farm: $("render-farm").checked };
  const loop = loopRegion();
  if (choice.range === "part" && loop) { choice.from = loop[0]; choice.to = loop[1]; }
  const size = $("render-size").value;
  if (size) { const [w, h] = size.split("x").map(Number); choice.width = w; choice.height = h; }
  const fps = $("render-fps").value;
  if (fps) choice.fps = Number(fps);
  try {
    renderSaid(await api("/api/render", choice));
  } catch (err) {
    $("render-status").textContent = err.message;
    $("render-status").className = "failed";
  }
}

async function cancel() {
  try { renderSaid(await api("/api/render/cancel", {})); } catch (err) { say(err.message, true); }
}

$("render").onclick = openRender;
$("render-start").onclick = start;
$("render-cancel").onclick = cancel;
$("dialog-cancel").onclick = cancel;
$("render-open").onclick = openRender;
$("render-close").onclick = () => { $("render-video").pause(); dialog.close(); };
api("/api/render").then(renderSaid).catch(() => {});
