// Calls from a lower screen up into a higher one. A set names its calls when it is made; main.js
// wires every call of every set in one place at start-up and refuses to start the page while any
// is left unwired. A call can be set only through `wire`, and one left unwired throws where it is
// made rather than doing nothing.
const sets = [];

export function hookSet(name, calls) {
  const set = {};
  for (const call of calls) {
    Object.defineProperty(set, call, {
      enumerable: true,
      configurable: true,
      writable: false,
      value: () => {
        throw new Error(`${name}.${call} was called before it was wired`);
      },
    });
  }
  Object.preventExtensions(set);
  sets.push({ name, set, wired: new Set() });
  return set;
}

// Wires calls of a set; a call the set does not name, or one wired twice, is refused.
export function wire(set, fns) {
  const entry = sets.find((s) => s.set === set);
  if (!entry) throw new Error("wire: not a hook set");
  for (const [call, fn] of Object.entries(fns)) {
    if (!Object.hasOwn(set, call)) throw new Error(`${entry.name} has no call ${call}`);
    if (entry.wired.has(call)) throw new Error(`${entry.name}.${call} is wired twice`);
    if (typeof fn !== "function") throw new Error(`${entry.name}.${call} must be wired to a function`);
    Object.defineProperty(set, call, { value: fn });
    entry.wired.add(call);
  }
}

// Every call of every set made so far that is not wired, as "set.call".
export const unwiredCalls = () =>
  sets.flatMap((s) => Object.keys(s.set).filter((call) => !s.wired.has(call)).map((call) => `${s.name}.${call}`));
