// Joins the connector views to the page: the chart's connector button and
// palette, the data load when the chart shows, the worker's set-up progress,
// and the workspace resets.
//
//   installConnectors();   // once, from shell/wiring.ts, after the org chart's install

import { configureDeptApi } from '../org/deptApi';
import { onChartEnter } from '../shell/events';
import { configureLayout } from '../shell/layout';
import { configureSocketHooks } from '../shell/socket';
import { page } from '../shell/state';
import { onWorkspaceEnd } from '../shell/scopes';
import { closeActivation } from './activation';
import { isCatalogueEmpty, loadConnectorData, resetConnectorData } from './connectorData';
import { openConnectorPalette, resetPalette } from './palette';
import { reportSetupProgress } from './setupChat';

export function installConnectors(): void {
  // The wrappers are the chart's too; the same live session for both.
  configureDeptApi(() => page.jwt, () => page.orgId);
  configureLayout({ openConnectorPalette, connectorCatalogueEmpty: isCatalogueEmpty });
  onChartEnter(() => void loadConnectorData());
  configureSocketHooks({ setupProgress: reportSetupProgress });
  onWorkspaceEnd(() => {
    resetPalette();
    closeActivation();
    resetConnectorData();
  });
}
