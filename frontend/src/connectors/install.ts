// Joins the connector views to the page: the chart's connector button and
// palette, the data load when the chart shows, the worker's set-up progress,
// and the workspace resets.
//
//   installConnectors(pageScope);   // from shell/wiring.ts; disposing the scope takes it out again

import type { Scope } from '../core/lifecycle';
import { layoutAnswers, layoutEvents, onChartEnter } from '../shell/events';
import { socketEvents } from '../shell/socket';
import { onWorkspaceEnd, pageScope } from '../shell/scopes';
import { closeActivation } from './activation';
import { isCatalogueEmpty, loadConnectorData, resetConnectorData } from './connectorData';
import { openConnectorPalette, resetPalette } from './palette';
import { reportSetupProgress } from './setupChat';

export function installConnectors(scope: Scope = pageScope): void {
  scope.add(layoutEvents.openConnectorPalette.event(openConnectorPalette));
  scope.add(layoutAnswers.connectorCatalogueEmpty.provide(isCatalogueEmpty));
  scope.add(onChartEnter(() => void loadConnectorData()));
  scope.add(socketEvents.setupProgress.event(reportSetupProgress));
  scope.add(
    onWorkspaceEnd(() => {
      resetPalette();
      closeActivation();
      resetConnectorData();
    }),
  );
}
