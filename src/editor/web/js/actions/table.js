// Every action a person can take, one row each: its name, its keys, when it
// can act, and what it does. Buttons, key presses and the command list
// (Ctrl+K) all go through these rows, so a key and its button never
// disagree. A row's `scope` says where its keys act: on the page ("page"),
// in forms too ("forms"), in the section's text ("text"), on a focused bar
// ("bar", given its section), on a focused key of the curves ("curve",
// given that key), in the palette ("palette"). `enabled` is also given that
// target; a row with `needsTarget` acts only on one.
import { state, single } from "../store.js";
import { beatLength, frameLength } from "../timing.js";
import { undo, redo, editing, duplicateSelection, removeSelection, moveSelection, select, deselect, selectAll } from "./production.js";
import { applyText, revertText, editText } from "./inspector.js";
import { fit, zoomIn, zoomOut, togglePreview, showCommands, showKeys } from "./view.js";
import { playPause, rewind, loopSelection, clearLoop, restartEngine, stepPlayhead } from "./transport.js";
import { addSection, choosePalette } from "./palette.js";
import { openRender, cancelRender } from "./render.js";
import { pick, isPicked, nudge, removeKeys, copyPicked, paste, addKey } from "./curves.js";
import { suggest, takeSuggestion, dropSuggestion, tap, toggleClick, toggleBarsRuler, addMarker, goMarker, loopMarker,
         markerHere, clearTempo } from "./tempo.js";
import { openFit, writeFit, closeFit } from "./fit.js";
import { tempoOf, nextBeat } from "../grid.js";

const any = s => s.selection.size > 0;
const music = s => s.production.sections.some(x => x.type.toLowerCase() === "sound" && x.enabled);
const hasMarkers = s => s.production.markers.length > 0;
// A beat on: the next line of the grid's beats, else a detected beat's length.
const headBeat = direction => {
  const t = state().transport.time ?? 0, onGrid = nextBeat(t, direction);
  return onGrid !== null ? stepPlayhead(onGrid - t) : stepPlayhead(direction * beatLength());
};
const none = s => s.selection.size === 0;
const picked = (s, ctx) => s.curves !== null && (!!ctx || s.curveView.picked.length > 0);
// A key acted on: the focused one picked first (alone) if it is not yet.
const onKey = ctx => { if (ctx && !isPicked(ctx.s, ctx.k, ctx.c)) pick(ctx.s, ctx.k, ctx.c, false); };

export const actions = [
  { id: "undo", name: "Undo", keys: ["Ctrl+Z"], scope: "forms", enabled: s => s.production.undo || editing(),
    perform: undo },
  { id: "redo", name: "Redo", keys: ["Ctrl+Shift+Z", "Ctrl+Y"], scope: "forms", enabled: s => s.production.redo || editing(),
    perform: redo },
  { id: "duplicate", name: "Duplicate the selected sections", keys: ["Ctrl+D"], scope: "forms", enabled: any,
    perform: duplicateSelection },
  { id: "delete", name: "Delete the selected sections", keys: ["Delete", "Backspace"], enabled: any,
    perform: removeSelection },
  { id: "select-all", name: "Select every section", keys: ["Ctrl+A"], enabled: s => s.production.sections.length > 0,
    perform: selectAll },
  { id: "select-none", name: "Select nothing", keys: ["Escape"], enabled: any, perform: () => select([], false) },
  { id: "earlier", name: "Move the selection a beat earlier", keys: ["ArrowLeft"], enabled: any,
    perform: () => moveSelection(-beatLength(), 0) },
  { id: "later", name: "Move the selection a beat later", keys: ["ArrowRight"], enabled: any,
    perform: () => moveSelection(beatLength(), 0) },
  { id: "frame-earlier", name: "Move the selection a frame earlier", keys: ["Shift+ArrowLeft"], enabled: any,
    perform: () => moveSelection(-frameLength(), 0) },
  { id: "frame-later", name: "Move the selection a frame later", keys: ["Shift+ArrowRight"], enabled: any,
    perform: () => moveSelection(frameLength(), 0) },
  { id: "layer-up", name: "Move the selection a row up", keys: ["ArrowUp", "Shift+ArrowUp"], enabled: any,
    perform: () => moveSelection(0, -1) },
  { id: "layer-down", name: "Move the selection a row down", keys: ["ArrowDown", "Shift+ArrowDown"], enabled: any,
    perform: () => moveSelection(0, 1) },
  { id: "select-bar", name: "Select the focused section", keys: ["Enter"], scope: "bar", needsTarget: true,
    enabled: (s, ctx) => !!ctx && !(s.selection.size === 1 && s.selection.has(ctx.key)),
    perform: (s, ctx) => select([ctx.key], false) },
  { id: "select-bar-too", name: "Add the focused section to the selection, or take it out",
    keys: ["Shift+Enter", "Ctrl+Enter"], scope: "bar", needsTarget: true,
    perform: (s, ctx) => (s.selection.has(ctx.key) ? deselect(ctx.key) : select([ctx.key], true)) },
  { id: "edit-text", name: "Edit the section's text", keys: ["Enter"], enabled: s => single(s) !== null,
    perform: editText },
  { id: "head-beat-back", name: "Play head a beat back (nothing selected)", keys: ["ArrowLeft"], enabled: none,
    perform: () => headBeat(-1) },
  { id: "head-beat-on", name: "Play head a beat on (nothing selected)", keys: ["ArrowRight"], enabled: none,
    perform: () => headBeat(1) },
  { id: "head-frame-back", name: "Play head a frame back", keys: [",", "Shift+ArrowLeft"], perform: () => stepPlayhead(-frameLength()) },
  { id: "head-frame-on", name: "Play head a frame on", keys: [".", "Shift+ArrowRight"], perform: () => stepPlayhead(frameLength()) },
  { id: "head-second-back", name: "Play head a second back", keys: ["PageUp"], perform: () => stepPlayhead(-1) },
  { id: "head-second-on", name: "Play head a second on", keys: ["PageDown"], perform: () => stepPlayhead(1) },
  { id: "apply", name: "Apply the text", keys: ["Ctrl+Enter"], scope: "text", enabled: s => s.draft !== null,
    perform: applyText },
  { id: "revert", name: "Back to the saved text", keys: ["Escape"], scope: "text", enabled: s => s.draft !== null,
    perform: () => { revertText(); document.activeElement?.blur(); } },
  { id: "fit", name: "Fit the whole production", keys: ["F", "Shift+F"], perform: fit },
  { id: "zoom-in", name: "Zoom in", keys: ["+", "="], perform: zoomIn },
  { id: "zoom-out", name: "Zoom out", keys: ["-"], perform: zoomOut },
  { id: "play", name: "Play or pause", keys: ["Space"], perform: playPause },
  { id: "rewind", name: "Play from the start", keys: ["Home"], perform: rewind },
  { id: "loop-set", name: "Loop the selected sections' span", keys: ["L"], enabled: any, perform: loopSelection },
  { id: "loop-clear", name: "No loop", keys: ["Shift+L"], perform: clearLoop },
  { id: "palette", name: "Choose a type for a new section", keys: ["N", "Shift+N"], perform: choosePalette },
  { id: "add", name: "Add a section of the chosen type at the play head", keys: ["Enter"], scope: "palette",
    perform: addSection },
  { id: "restart", name: "Start the engine again on the files", keys: ["Shift+R"], enabled: s => s.transport.linked && s.transport.started,
    perform: restartEngine },
  { id: "preview", name: "Show or hide the live picture", keys: ["P", "Shift+P"], perform: togglePreview },
  { id: "render", name: "Render a video…", keys: [], perform: openRender },
  { id: "render-cancel", name: "Cancel the render", keys: [], enabled: s => s.render.state === "running",
    perform: cancelRender },
  { id: "keys", name: "Show every key", keys: ["?"], perform: s => showKeys(!s.keysOpen) },
  { id: "commands", name: "Find an action by name", keys: ["Ctrl+K"], scope: "forms",
    perform: s => showCommands(!s.commandsOpen) },
  // The tempo, the grid and the markers.
  { id: "tempo-suggest", name: "Suggest a tempo from the music", keys: [],
    enabled: s => music(s) && !s.tempoView.suggesting, perform: suggest },
  { id: "tempo-take", name: "Take the suggested tempo", keys: [], enabled: s => s.tempoView.suggestion !== null,
    perform: takeSuggestion },
  { id: "tempo-drop", name: "Leave the suggested tempo", keys: [], enabled: s => s.tempoView.suggestion !== null,
    perform: dropSuggestion },
  { id: "tempo-clear", name: "Take the tempo away (the markers stay)", keys: [], enabled: s => s.production.tempo !== null,
    perform: clearTempo },
  { id: "tap", name: "Tap the tempo (four taps or more)", keys: ["T"], perform: tap },
  { id: "click", name: "Click on the beat while playing", keys: ["C"], enabled: s => tempoOf(s) !== null,
    perform: toggleClick },
  { id: "bars-ruler", name: "Ruler in bars and beats, or in seconds", keys: ["B"], enabled: s => tempoOf(s) !== null,
    perform: toggleBarsRuler },
  { id: "marker-add", name: "Add a marker at the play head", keys: ["M"], enabled: s => !s.production.tempoProblem,
    perform: addMarker },
  { id: "marker-back", name: "Play head to the marker before", keys: ["["], enabled: hasMarkers, perform: () => goMarker(-1) },
  { id: "marker-on", name: "Play head to the marker after", keys: ["]"], enabled: hasMarkers, perform: () => goMarker(1) },
  { id: "loop-marker", name: "Loop from the marker at the play head to the next", keys: ["Shift+M"],
    enabled: s => markerHere(s) !== null, perform: s => loopMarker(markerHere(s).name) },
  { id: "fit-keys", name: "Fit the section's keys to the grid…", keys: [],
    enabled: s => s.curves !== null && tempoOf(s) !== null, perform: () => openFit() },
  { id: "fit-write", name: "Write the keys fitted to the grid", keys: [],
    enabled: s => !!s.tempoView.fit && !s.tempoView.fit.problem, perform: writeFit },
  { id: "fit-cancel", name: "Leave the keys as they are", keys: [], enabled: s => !!s.tempoView.fit, perform: closeFit },
  // The curves: on the focused key, or (from the list) on the picked ones.
  { id: "key-pick", name: "Pick the key", keys: ["Enter", "Space"], scope: "curve", needsTarget: true,
    perform: (s, ctx) => pick(ctx.s, ctx.k, ctx.c, false) },
  { id: "key-pick-more", name: "Pick the key too", keys: ["Shift+Enter", "Ctrl+Enter", "Shift+Space", "Ctrl+Space"],
    scope: "curve", needsTarget: true, perform: (s, ctx) => pick(ctx.s, ctx.k, ctx.c, true) },
  { id: "key-up", name: "Raise the picked keys", keys: ["ArrowUp"], scope: "curve", enabled: picked,
    perform: (s, ctx) => { onKey(ctx); nudge(1, false); } },
  { id: "key-down", name: "Lower the picked keys", keys: ["ArrowDown"], scope: "curve", enabled: picked,
    perform: (s, ctx) => { onKey(ctx); nudge(-1, false); } },
  { id: "key-up-fine", name: "Raise the picked keys a little", keys: ["Shift+ArrowUp"], scope: "curve", enabled: picked,
    perform: (s, ctx) => { onKey(ctx); nudge(1, true); } },
  { id: "key-down-fine", name: "Lower the picked keys a little", keys: ["Shift+ArrowDown"], scope: "curve",
    enabled: picked, perform: (s, ctx) => { onKey(ctx); nudge(-1, true); } },
  { id: "key-remove", name: "Remove the picked keys", keys: ["Delete", "Backspace"], scope: "curve", enabled: picked,
    perform: removeKeys },
  { id: "key-copy", name: "Copy the picked keys' values", keys: ["Ctrl+C"], scope: "curve", enabled: picked,
    perform: copyPicked },
  { id: "key-paste", name: "Paste key values from this key on", keys: ["Ctrl+V"], scope: "curve", needsTarget: true,
    perform: (s, ctx) => paste(ctx.s, ctx.k) },
  { id: "key-add", name: "Add a key after the picked one", keys: ["I", "Shift+I"], scope: "curve",
    enabled: s => s.curves !== null && s.curveView.picked.length === 1, perform: addKey },
];

export const action = id => actions.find(a => a.id === id);

// Keys as people read them: "Shift+Left", "Page Down".
const SHOWN = { ArrowLeft: "Left", ArrowRight: "Right", ArrowUp: "Up", ArrowDown: "Down", PageUp: "Page Up",
                PageDown: "Page Down", Escape: "Esc" };
export const keysLabel = a => a.keys.map(k => k.replace(/[A-Za-z]+$/, name => SHOWN[name] || name)).join(" or ");
export const enabled = (a, s = state(), ctx = null) => !a.enabled || a.enabled(s, ctx);

// A key press as the rows name it: "Ctrl+Shift+Z", "Space", "L", "+". Shift
// counts for letters, arrows and named keys, not for the characters it makes.
export function keyName(e) {
  let k = e.key === " " ? "Space" : e.key;
  const letter = k.length === 1 && k.toLowerCase() !== k.toUpperCase();
  if (letter) k = k.toUpperCase();
  const shift = e.shiftKey && (letter || k.length > 1);
  return (e.ctrlKey || e.metaKey ? "Ctrl+" : "") + (e.altKey ? "Alt+" : "") + (shift ? "Shift+" : "") + k;
}

// The row a key press runs: the first of its scopes' rows with that key that
// can act now (so one key can mean one thing with a selection and another
// without), or null.
export function rowFor(name, scopes, ctx = null) {
  const s = state();
  for (const scope of scopes) {
    const row = actions.find(a => (a.scope || "page") === scope && a.keys.includes(name) && enabled(a, s, ctx) &&
                                  (!a.needsTarget || ctx));
    if (row) return row;
  }
  return null;
}

// Runs a row if it can act now; true when it did.
export function run(a, ctx = null) {
  const s = state();
  if (!enabled(a, s, ctx) || (a.needsTarget && !ctx)) return false;
  a.perform(s, ctx);
  return true;
}
