import { Route, Routes, useLocation, type Location } from 'react-router';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { BoxesPage } from '../screens/boxes/BoxesPage';
import { Login } from '../screens/login/Login';
import { SyncErrorsPage } from '../screens/sync-errors/SyncErrorsPage';
import { Layout } from './Layout';
import { ModalRoute } from './ModalRoute';
import { RequireAuth } from './RequireAuth';

export function AppRoutes() {
  const location = useLocation();
  const background = (location.state as { backgroundLocation?: Location } | null)?.backgroundLocation;
  return (
    <>
      {/* With a modal open, the screens follow the location behind it, which stays as it was. */}
      <Routes location={background ?? location}>
        <Route
          path="/login"
          element={
            <ErrorBoundary key="login">
              <Login />
            </ErrorBoundary>
          }
        />
        <Route
          element={
            <RequireAuth>
              <Layout />
            </RequireAuth>
          }
        >
          <Route
            path="/"
            element={
              <ErrorBoundary key="boxes">
                <BoxesPage />
              </ErrorBoundary>
            }
          />
          <Route
            path="/sync-errors"
            element={
              <ErrorBoundary key="sync-errors">
                <SyncErrorsPage />
              </ErrorBoundary>
            }
          />
        </Route>
        <Route path="*" element={null} />
      </Routes>
      {background && (
        <Routes>
          <Route path="/modal/:component" element={<ModalRoute />} />
        </Routes>
      )}
    </>
  );
}
