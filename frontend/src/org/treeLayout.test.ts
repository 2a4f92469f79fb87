import { describe, expect, it } from 'vitest';
import { autoArrangeLayout, treeLayout, type LayoutDepartment } from './treeLayout';

const dept = (id: string, parentId: string | null): LayoutDepartment => ({ id, parentId, name: id.toUpperCase(), agents: [], members: [] });

// A with children B and C; D detached with its child E.
const EXAMPLE = [dept('a', null), dept('b', 'a'), dept('c', 'a'), dept('d', '__detached__'), dept('e', 'd')];

describe('autoArrangeLayout', () => {
  it('puts detached departments in a column right of the tree, margin included', () => {
    expect(autoArrangeLayout(EXAMPLE)).toEqual({
      __owner__: { x: 142, y: 40 },
      a: { x: 142, y: 210 },
      b: { x: 40, y: 380 },
      c: { x: 244, y: 380 },
      d: { x: 504, y: 40 },
      e: { x: 708, y: 210 },
    });
  });

  it('gives each further detached root the row after the previous one', () => {
    const p = autoArrangeLayout([dept('d', '__detached__'), dept('e', 'd'), dept('f', '__detached__')]);
    expect([p.d.y, p.e.y, p.f.y]).toEqual([40, 210, 380]);
    expect(p.f.x).toBe(p.d.x);
  });
});

describe('treeLayout', () => {
  it('lays the tree out without margin and hangs detached subtrees from row 1', () => {
    const { nodes, edges, positions } = treeLayout(EXAMPLE, 'Acme');
    expect(positions).toEqual({
      __owner__: { x: 102, y: 0 },
      a: { x: 102, y: 170 },
      b: { x: 0, y: 340 },
      c: { x: 204, y: 340 },
      d: { x: 408, y: 170 },
      e: { x: 408, y: 340 },
    });
    expect(edges).toEqual([
      { src: '__owner__', tgt: 'a' },
      { src: 'a', tgt: 'b' },
      { src: 'a', tgt: 'c' },
      { src: 'd', tgt: 'e' },
    ]);
    expect(nodes.map((n) => [n.id, n.kind, n.label])).toEqual([
      ['__owner__', 'owner', 'Acme'],
      ['a', 'dept', 'A'],
      ['b', 'dept', 'B'],
      ['c', 'dept', 'C'],
      ['d', 'dept', 'D'],
      ['e', 'dept', 'E'],
    ]);
  });

  it.each([
    ['no departments', [], { __owner__: { x: 0, y: 0 } }, { __owner__: { x: 40, y: 40 } }],
    [
      'a parent that is not in the list',
      [dept('x', 'gone')],
      { __owner__: { x: 0, y: 0 }, x: { x: 0, y: 170 } },
      { __owner__: { x: 40, y: 40 }, x: { x: 40, y: 210 } },
    ],
    [
      'two departments naming each other',
      [dept('p', null), dept('x', 'y'), dept('y', 'x')],
      { __owner__: { x: 0, y: 0 }, p: { x: 0, y: 170 }, x: { x: 204, y: 170 }, y: { x: 408, y: 170 } },
      { __owner__: { x: 40, y: 40 }, p: { x: 40, y: 210 }, x: { x: 244, y: 210 }, y: { x: 448, y: 210 } },
    ],
  ])('%s', (_n, input, tree, arranged) => {
    expect(treeLayout(input, '').positions).toEqual(tree);
    expect(autoArrangeLayout(input)).toEqual(arranged);
  });

  it('an unknown parent hangs under the owner with an edge from it', () => {
    expect(treeLayout([dept('x', 'gone')], '').edges).toEqual([{ src: '__owner__', tgt: 'x' }]);
  });
});
