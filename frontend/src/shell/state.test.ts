import { beforeEach, describe, expect, it } from 'vitest';
import { readCollapsedSections, readSettingFlag, roleLabel, storeOrgSettings, workspaceDisplayName } from './state';
import { dmBadgeText, notifBadgeText } from './layout';

beforeEach(() => localStorage.clear());

describe('workspace names and roles', () => {
  it.each([
    ['Acme 의 회사', 'Acme'],
    ['Acme의워크스페이스', 'Acme'],
    ['Acme 의 팀 ', 'Acme'],
    ['의 회사', '의 회사'],
    ['회사', '회사'],
    ['Acme 회사', 'Acme 회사'],
  ])('%j → %j', (name, shown) => expect(workspaceDisplayName(name)).toBe(shown));

  it('labels roles', () => {
    expect(roleLabel({ id: 'a', name: '', role: 'owner' })).toBe('오너');
    expect(roleLabel({ id: 'a', name: '', role: 'member', department: 'Sales' })).toBe('Sales');
    expect(roleLabel({ id: 'a', name: '', role: 'member' })).toBe('부서 미배치');
  });
});

describe('stored flags', () => {
  it('setting flags default when missing and are on only for "1"', () => {
    expect(readSettingFlag('autonomous', true)).toBe(true);
    localStorage.setItem('tw_set_autonomous', '0');
    expect(readSettingFlag('autonomous', true)).toBe(false);
    storeOrgSettings({ autonomous: true, autoApprove: 'x' });
    expect([localStorage.getItem('tw_set_autonomous'), localStorage.getItem('tw_set_autoApprove')]).toEqual(['1', null]);
  });

  it.each([
    [null, []],
    ['1', []],
    ['["reports"]', ['reports']],
    ['{"a":1}', []],
    ['[oops', []],
  ])('tw_sb_collapsed %j gives %j', (value, sections) => {
    if (value !== null) localStorage.setItem('tw_sb_collapsed', value);
    expect([...readCollapsedSections()]).toEqual(sections);
  });
});

describe('badges', () => {
  it.each([
    [0, '', ''],
    [-1, '', ''],
    [9, '9', '9'],
    [10, '9+', '10'],
    [99, '9+', '99'],
    [100, '9+', '99+'],
  ])('%i → notifications %j, direct messages %j', (n, notif, dm) => {
    expect([notifBadgeText(n), dmBadgeText(n)]).toEqual([notif, dm]);
  });
});
