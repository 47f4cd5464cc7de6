// Queries that wait for the page wait as long as a loaded machine needs: a bound, not a timing.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 10_000 });
