// The accessibility tree of a page as the DevTools protocol gives it (Accessibility.getFullAXTree), read
// the way a screen reader meets it: the nodes it does not ignore, in tree order, with their names and
// properties, what each live region holds and where focus is.

/** send: (method, params) => Promise, e.g. a CDP session's send. */
export async function readAxTree(send) {
  const { nodes } = await send("Accessibility.getFullAXTree", {});
  return axTree(nodes);
}

/** The tree of getFullAXTree's nodes: find(), all(), textOf(), and the focused node. */
export function axTree(raw) {
  const byId = new Map(raw.map((n) => [n.nodeId, n]));
  const root = raw.find((n) => !n.parentId || !byId.has(n.parentId));
  const list = [];
  const walk = (n, parent) => {
    const node = n.ignored ? parent : toNode(n, parent);
    if (!n.ignored) list.push(node);
    for (const id of n.childIds ?? []) {
      const child = byId.get(id);
      if (child) walk(child, node);
    }
  };
  if (root) walk(root, null);

  const inside = (node, ancestor) => {
    for (let p = node.parent; p; p = p.parent) if (p === ancestor) return true;
    return false;
  };
  const tree = {
    nodes: list,
    all: (pred, scope = null) => list.filter((n) => (!scope || inside(n, scope)) && matches(n, pred)),
    find: (pred, scope = null) => tree.all(pred, scope)[0] ?? null,
    /** The text a node holds: its static texts joined by spaces. */
    textOf: (node) =>
      tree
        .all({ role: "StaticText" }, node)
        .map((t) => t.name)
        .join(" "),
    focused: () => [...list].reverse().find((n) => n.props.focused === true) ?? null,
    /** Each live region with its politeness and what it holds now. */
    liveRegions: () =>
      list
        .filter((n) => n.props.live !== undefined && n.props.live !== "off" && !(n.parent && n.parent.props.live))
        .map((n) => ({ role: n.role, name: n.name, live: n.props.live, text: tree.textOf(n) })),
  };
  return tree;
}

function toNode(n, parent) {
  const props = Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value?.value]));
  return { role: n.role?.value ?? "", name: n.name?.value ?? "", props, parent, backendId: n.backendDOMNodeId };
}

/** pred: a function, or an object of role, name (string or RegExp) and props that must all match. */
function matches(node, pred) {
  if (typeof pred === "function") return pred(node);
  if (pred.role !== undefined && node.role !== pred.role) return false;
  if (pred.name !== undefined && !(pred.name instanceof RegExp ? pred.name.test(node.name) : node.name === pred.name))
    return false;
  for (const [k, v] of Object.entries(pred.props ?? {})) if (node.props[k] !== v) return false;
  return true;
}
