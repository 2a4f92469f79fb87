// Joins the connector views to the page: the chart's connector button and
// palette, the data load when the chart shows, the worker's set-up progress,
// and the workspace resets.
//
//   installConnectors();   // once, from shell/wiring.ts, after the org chart's install

import { onChartEnter } from '../shell/events';
import { configureLayout } from '../shell/layout';
import { socketEvents } from '../shell/socket';
import { onWorkspaceEnd } from '../shell/scopes';
import { closeActivation } from './activation';
import { isCatalogueEmpty, loadConnectorData, resetConnectorData } from './connectorData';
import { openConnectorPalette, resetPalette } from './palette';
import { reportSetupProgress } from './setupChat';

export function installConnectors(): void {
  configureLayout({ openConnectorPalette, connectorCatalogueEmpty: isCatalogueEmpty });
  onChartEnter(() => void loadConnectorData());
  socketEvents.setupProgress.event(reportSetupProgress);
  onWorkspaceEnd(() => {
    resetPalette();
    closeActivation();
    resetConnectorData();
  });
}
